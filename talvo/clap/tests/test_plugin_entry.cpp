// The framework's test logic as a loadable CLAP plug-in.

#include "talvo/clap/clap_entry.hpp"
#include "talvo/tests/test_logic.hpp"

namespace {

std::unique_ptr<talvo::Plugin> create_tester() { return std::make_unique<talvo::testing::TestWrapper>(); }

talvo::clap::ClapProduct& tester_product() {
    static talvo::clap::ClapProduct product(talvo::testing::test_identity(), &create_tester);
    return product;
}

}  // namespace

TALVO_CLAP_ENTRY(tester_product());
