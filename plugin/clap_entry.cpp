// The CLAP entry of the Kelvane library.

#include "plugin/kelvane_logic.hpp"
#include "talvo/clap/clap_entry.hpp"

namespace {

talvo::clap::ClapProduct& kelvane_product() {
    static talvo::clap::ClapProduct product(quorl::identity_record(), &quorl::create_kelvane);
    return product;
}

}  // namespace

TALVO_CLAP_ENTRY(kelvane_product());
