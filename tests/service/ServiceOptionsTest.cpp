/*
 * Runs argument lists through ParseServiceOptions and checks the two possible outcomes: a set of
 * options, or a problem text with no options. A value may follow its option as the next argument
 * or after an equals sign, and an empty value is refused in either form.
 */
#include "service/ServiceOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using service::ParseServiceOptions;

TEST(ServiceOptions, TakesEachOptionEitherWayAndRefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string config, stateDir, logDir;
        bool help;
        const char* problem; // nullptr: taken
    } cases[] = {
        {{}, "", "", "", false, nullptr},
        {{"--config", "/etc/tervalo/a.conf", "--log-dir=/var/lib/tervalo/a"},
         "/etc/tervalo/a.conf",
         "",
         "/var/lib/tervalo/a",
         false,
         nullptr},
        {{"--state-dir", "/var/lib/tervalo/a", "--help"},
         "",
         "/var/lib/tervalo/a",
         "",
         true,
         nullptr},
        {{"-h"}, "", "", "", true, nullptr},
        {{"--config"}, "", "", "", false, "--config needs a value"},
        {{"--config="}, "", "", "", false, "--config needs a value"},
        {{"--log-dir", ""}, "", "", "", false, "--log-dir needs a value"},
        {{"--port", "4001"}, "", "", "", false, "unknown option \"--port\""},
        {{"config.conf"}, "", "", "", false, "unknown option \"config.conf\""},
        {{"--help=yes"}, "", "", "", false, "--help takes no value"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseServiceOptions(c.args);
        // Failures are labelled by the first argument only, so cases that begin with the same
        // option share a label.
        const std::string name = c.args.empty() ? "(none)" : c.args.front();
        if (c.problem) {
            EXPECT_FALSE(parsed.options.has_value()) << name;
            EXPECT_EQ(parsed.problem, c.problem) << name;
            // A refused list has no options to compare, and reading them below would be undefined
            // behaviour.
            continue;
        }
        // ASSERT ends the test here, since the lines below dereference the options.
        ASSERT_TRUE(parsed.options.has_value()) << name << ": " << parsed.problem;
        // Options not passed must come back as empty strings, which the table's "" entries check.
        EXPECT_EQ(parsed.options->configFile, c.config) << name;
        EXPECT_EQ(parsed.options->stateDir, c.stateDir) << name;
        EXPECT_EQ(parsed.options->logDir, c.logDir) << name;
        EXPECT_EQ(parsed.options->help, c.help) << name;
    }
}
