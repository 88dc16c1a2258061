/*
 * Checks how two gsettings answers become the high-contrast and reduced-motion flags, and how a
 * background query fetches them once for an editor that must not wait. The early tests hand in
 * answer text or a fake spawner; later ones run real child processes with an environment built
 * here. In the thread tests a source goes into an OsQuery, the first prefs() starts the thread
 * through the given starter, and answer() looks without starting anything. Finishing or destroying
 * the query stops the source and joins the thread.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plugin/editor/os_query.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"

// POSIX leaves this declaration to the program; environment_with walks the array.
extern char** environ;

namespace quorl::editor {
namespace {

using namespace std::chrono_literals;
using testing::HeldSource;
using testing::TempFolder;
using testing::wait_for_answer;

TEST(GsettingsAnswerTest, OnlyTheExpectedLastTokenCounts) {
    struct Case {
        std::optional<std::string> output;
        bool high_contrast;   // read as the high-contrast answer
        bool reduced_motion;  // read as the animations answer
    };
    // The two readings are opposites: "false" from enable-animations means reduced motion. In
    // "true false" the last token is false, so contrast is off and motion is reduced. Quotes stay
    // part of the token, so 'true' matches neither word, while the bytes E3 80 80 (U+3000) are
    // trimmed as white space.
    const Case cases[] = {
        {"true\n", true, false},           {"false\n", false, true}, {"  true  ", true, false},
        {"@b true\n", true, false},  // a typed value: the last token decides
        {"true\xE3\x80\x80", true, false}, {"True\n", false, false}, {"'true'\n", false, false},
        {"true false\n", false, true},     {"", false, false},       {"\n \t", false, false},
        {std::nullopt, false, false},  // no program, a failure or a timeout
    };
    for (const Case& c : cases) {
        const std::string name = c.output ? "\"" + *c.output + "\"" : "none";
        EXPECT_EQ(high_contrast_from_gsettings(c.output), c.high_contrast) << name;
        EXPECT_EQ(reduced_motion_from_gsettings(c.output), c.reduced_motion) << name;
    }
}

TEST(GsettingsSourceTest, AsksTheTwoQuestionsInOrder) {
    std::vector<std::vector<std::string>> asked;
    // The fake spawner copies each argv because a span does not own its strings. It answers the
    // first question with true and fails the second, so the expected pair also shows that a failed
    // question leaves its own flag off and the other untouched.
    GsettingsSource source([&](std::span<const std::string> argv, std::stop_token) -> std::optional<std::string> {
        asked.emplace_back(argv.begin(), argv.end());
        return asked.size() == 1 ? std::optional<std::string>("true\n") : std::nullopt;
    });
    EXPECT_EQ(source.query({}), (ViewPrefs{true, false}));
    const std::vector<std::vector<std::string>> expected = {
        {"gsettings", "get", "org.gnome.desktop.a11y.interface", "high-contrast"},
        {"gsettings", "get", "org.gnome.desktop.interface", "enable-animations"},
    };
    EXPECT_EQ(asked, expected);
}

// This process's environment with the given entries replacing or adding.
std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
    // Drops the inherited entries whose names are overridden, then appends the new ones, so the
    // child sees one value for each overridden name.
    std::vector<std::string> out;
    // The array ends with a null pointer, not a count.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The added "=" makes the whole name match: an inherited HOME is kept beside a new
        // XDG_CONFIG_HOME, and a name that is merely a prefix of another does not drop out.
        for (const std::string& mine : entries) replaced |= mine.starts_with(name + "=");
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

TEST(GsettingsSourceTest, ReadsTheRealDesktopSettings) {
    if (::access("/usr/bin/gsettings", X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
    TempFolder config("gsettings");
    // The keyfile backend keeps settings in a file under XDG_CONFIG_HOME, so the set commands
    // below change the temporary folder and not the desktop of whoever runs the test.
    const std::vector<std::string> env =
        environment_with({"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config.path().string()});
    GsettingsSource source(child_process_spawner(env));
    EXPECT_EQ(source.query({}), (ViewPrefs{false, false})) << "the defaults";

    const Spawner run = child_process_spawner(env);
    const std::vector<std::vector<std::string>> settings = {
        {"gsettings", "set", "org.gnome.desktop.a11y.interface", "high-contrast", "true"},
        {"gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"},
    };
    // Only success matters here, so an empty output still passes. A failed set ends the test at
    // once, since the final reading depends on both values.
    for (const auto& command : settings) ASSERT_TRUE(run(command, {}).has_value()) << command[1];
    EXPECT_EQ(source.query({}), (ViewPrefs{true, true}));
}

TEST(GsettingsSourceTest, AMissingProgramReadsOff) {
    // This one entry is the child's whole environment, so the program lookup has no folder to find
    // gsettings in. Both questions go unanswered and both flags read off.
    GsettingsSource source(child_process_spawner(std::vector<std::string>{"PATH=/nonexistent"}));
    EXPECT_EQ(source.query({}), (ViewPrefs{false, false}));
}

TEST(OsQueryTest, StartsOnceAndPublishesWithoutWaiting) {
    // With no second argument the source holds its answer until release() or a stop, which keeps
    // the query pending for the checks in between.
    auto source = std::make_shared<HeldSource>(ViewPrefs{true, false});
    std::atomic<int> starts{0};
    OsQuery os(source, testing::counting_starter(starts));
    // answer() must come before the first prefs() here: it only looks, while prefs() also starts
    // the thread, and the start count of 0 depends on that difference.
    EXPECT_EQ(os.answer(), std::nullopt);
    EXPECT_EQ(starts.load(), 0) << "nothing starts before the first question";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(os.prefs(), std::nullopt) << "held: no answer yet, and no wait";
    source->release();
    ASSERT_TRUE(wait_for_answer(os));
    EXPECT_EQ(os.prefs(), (ViewPrefs{true, false}));
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(source->queries.load(), 1);
    EXPECT_FALSE(os.replace_source(source)) << "the source is fixed once started";
}

TEST(OsQueryTest, ConcurrentFirstQuestionsStartOneThread) {
    // The false argument means the source answers without being released, so the answer may arrive
    // while the askers are still looping.
    auto source = std::make_shared<HeldSource>(ViewPrefs{false, true}, false);
    std::atomic<int> starts{0};
    OsQuery os(source, testing::counting_starter(starts));
    std::vector<std::jthread> askers;
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&] {
            // An asker may use up its 200 tries without seeing an answer, and that is no failure;
            // wait_for_answer below decides whether one came.
            for (int k = 0; k < 200; ++k) {
                if (auto answer = os.prefs()) {
                    EXPECT_EQ(*answer, (ViewPrefs{false, true}));
                    break;
                }
                std::this_thread::yield();
            }
        });
    // Destroying the jthreads joins them, so no asker still uses os and the counts read below can
    // no longer be raised by a late first question.
    askers.clear();
    ASSERT_TRUE(wait_for_answer(os));
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(source->queries.load(), 1);
}

TEST(OsQueryTest, AThreadThatCannotStartCountsAsStarted) {
    int attempts = 0;
    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{true, true}, false),
               [&](std::function<void(std::stop_token)>) -> std::jthread {
                   ++attempts;
                   // The same exception type that the std::thread constructor throws when the
                   // system has no thread to give. The query has to absorb it, since prefs() is
                   // expected to return none, not throw.
                   throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
               });
    EXPECT_EQ(os.prefs(), std::nullopt);
    EXPECT_EQ(os.prefs(), std::nullopt);
    EXPECT_EQ(attempts, 1) << "not retried";
}

TEST(OsQueryTest, DestructionStopsAHungChildAndJoinsPromptly) {
    // The real child-process path with a child that would run for 30 s.
    auto source = std::make_shared<GsettingsSource>([](std::span<const std::string>, std::stop_token stop) {
        const std::vector<std::string> sleeper = {"sleep", "30"};
        // The question is ignored and the sleeper run instead. Passing the stop token on is what
        // lets the query's destruction reach the child; without it the join would wait for the
        // sleep to end.
        return child_process_spawner()(sleeper, std::move(stop));
    });
    auto os = std::make_unique<OsQuery>(source);
    EXPECT_EQ(os->prefs(), std::nullopt);
    // Gives the thread time to launch the child, so that the reset meets a running process and not
    // a query that has yet to begin.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    os.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    int status = 0;
    // With -1 waitpid looks at every child of this process, and ECHILD means there is none, not
    // even an unreaped one. A child still running would give 0 instead. errno is read only after a
    // negative result, when it is meaningful.
    EXPECT_TRUE(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) << "no child left";
}

TEST(OsQueryTest, FinishJoinsTheThreadBeforeTheOwnerGoes) {
    // A query still held when the host makes its last call: finish stops it
    // and joins the thread, which publishes what the stopped source gave; the
    // query never starts again.
    auto held = std::make_shared<HeldSource>(ViewPrefs{true, true});
    std::atomic<int> starts{0};
    OsQuery os(held, testing::counting_starter(starts));
    EXPECT_EQ(os.prefs(), std::nullopt);
    // No release() comes before this call, so the stop request alone has to free the held source.
    os.finish();
    EXPECT_EQ(os.answer(), (ViewPrefs{true, true})) << "published before finish returns";
    EXPECT_EQ(os.prefs(), (ViewPrefs{true, true}));
    EXPECT_EQ(starts.load(), 1);

    // An answered query keeps its answer; one never started still starts.
    auto answered = std::make_shared<HeldSource>(ViewPrefs{true, false}, false);
    OsQuery done(answered);
    done.prefs();
    ASSERT_TRUE(wait_for_answer(done));
    done.finish();
    EXPECT_EQ(done.prefs(), (ViewPrefs{true, false}));
    OsQuery unstarted(std::make_shared<HeldSource>(ViewPrefs{false, true}, false));
    // With no thread to join, this must not mark the query as started; the prefs() that follows
    // still has to launch it.
    unstarted.finish();
    unstarted.prefs();
    ASSERT_TRUE(wait_for_answer(unstarted));
    EXPECT_EQ(unstarted.prefs(), (ViewPrefs{false, true}));
}

TEST(OsQueryTest, TheQueryThreadCarriesItsName) {
    // Held so that the thread stays alive, and listed under /proc, while the scan looks for it.
    auto source = std::make_shared<HeldSource>(ViewPrefs{}, true);
    OsQuery os(source);
    os.prefs();
    bool found = false;
    // The thread may not have set its name when first seen, so the scan repeats, up to 500 times
    // with 2 ms pauses: about a second of waiting.
    for (int i = 0; i < 500 && !found; ++i) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            // Linux ends the comm text with a newline and keeps at most 15 characters of a thread
            // name, so a longer constant would not match here.
            found |= testing::read_file(task.path() / "comm") == std::string(k_os_query_thread_name) + "\n";
        }
        if (!found) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(found);
    source->release();
}

}  // namespace
}  // namespace quorl::editor
