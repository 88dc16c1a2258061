#pragma once

// The editor as this build has it. With the editor (Linux), the CLAP product
// gets its editor bridge ("clap.gui"), the VST3 controller its view, and the
// logic builds the editor over its record; a build without it offers hosts
// no editor at all (CMake's QUORL_EDITOR picks the source).

#include "talvo/clap/clap_product.hpp"

namespace quorl {

void offer_clap_editor(talvo::clap::ClapProduct& product) noexcept;
void offer_vst3_editor() noexcept;

}  // namespace quorl
