#pragma once

// A tool's command line, read a word at a time: options, their values, and
// the numbers among them held to their ranges (platform/number_argument.hpp).
// A refused number is explained on stderr under the tool's name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl_tools {

// `text`, given for `option`, as a number in [lowest, highest]; none after
// printing the refusal as "<program>: <why>".
std::optional<double> real_argument(std::string_view program, std::string_view option, std::string_view text,
                                    double lowest, double highest);
std::optional<std::int64_t> whole_argument(std::string_view program, std::string_view option, std::string_view text,
                                           std::int64_t lowest, std::int64_t highest);

class Arguments {
public:
    // `words` as platform::program_arguments gives them; reading starts after
    // the program's own name.
    Arguments(std::string_view program, std::vector<std::string> words);

    bool done() const noexcept { return next_ >= words_.size(); }
    // The next word; empty once done.
    std::string_view next() noexcept;
    // The value after an option: the next word, none at the end.
    std::optional<std::string_view> value() noexcept;
    // The option's value as a number in [lowest, highest]; none when it is
    // missing or refused (either printed).
    std::optional<double> real(std::string_view option, double lowest, double highest);
    std::optional<std::int64_t> whole(std::string_view option, std::int64_t lowest, std::int64_t highest);

private:
    std::nullopt_t missing(std::string_view option) const;

    std::string program_;
    std::vector<std::string> words_;
    std::size_t next_ = 1;
};

}  // namespace quorl_tools
