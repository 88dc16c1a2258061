/*
 * Turns a product object into the C symbol a CLAP host looks up, by wrapping its init, deinit and
 * get_factory in plain functions, since a C function pointer cannot carry an object.
 */
#pragma once

// Defines the library's exported `clap_entry` for one static ClapProduct.
// Use once per shared object, at namespace scope:
//
//   TALVO_CLAP_ENTRY(my_product())   // my_product() returns a ClapProduct&

#include "talvo/clap/clap_abi.hpp"
#include "talvo/clap/clap_product.hpp"

// product_expr is evaluated anew in each call, so it must keep returning the same object. The
// separate declaration carries the visibility attribute, which exports the symbol even from a
// library built with hidden visibility. The use supplies the final semicolon.
#define TALVO_CLAP_ENTRY(product_expr)                                                                                 \
    namespace talvo_clap_entry_detail {                                                                                \
    bool entry_init(const char* path) { return (product_expr).init(path); }                                            \
    void entry_deinit() { (product_expr).deinit(); }                                                                   \
    const void* entry_factory(const char* id) { return (product_expr).get_factory(id); }                               \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) const ::talvo::clap_abi::clap_plugin_entry_t clap_entry;         \
    extern "C" const ::talvo::clap_abi::clap_plugin_entry_t clap_entry = {                                             \
        ::talvo::clap_abi::CLAP_VERSION, &talvo_clap_entry_detail::entry_init, &talvo_clap_entry_detail::entry_deinit, \
        &talvo_clap_entry_detail::entry_factory}
