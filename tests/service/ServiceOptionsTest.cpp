#include "service/ServiceOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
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

// Each option of --help is followed by its own words, not by another's.
TEST(ServiceOptions, HelpGivesEachOptionItsOwnText) {
    std::map<std::string, std::string> blocks;
    std::string current;
    std::istringstream usage(service::ServiceUsage());
    for (std::string line; std::getline(usage, line);) {
        if (line.rfind("  --", 0) == 0) {
            current = line.substr(2, line.find(' ', 2) - 2);
            blocks[current] = line;
        } else if (!current.empty() && line.rfind("                 ", 0) == 0) {
            blocks[current] += " " + line;
        } else {
            current.clear();
        }
    }
    struct Case {
        const char* option;
        std::vector<const char*> own;
        std::vector<const char*> others;
    } cases[] = {
        {"--config", {"settings file"}, {"password", "notice"}},
        {"--state-dir", {"state.conf", "STATE_DIRECTORY"}, {"password", "notice"}},
        {"--log-dir", {"Tervalo.log"}, {"password", "notice"}},
        {"--set-password", {"8 characters", "asked", "twice", "dashboard"}, {"notice"}},
        {"--set-metrics-token", {"token", "/metrics", "SHA-256"}, {"password", "notice"}},
        {"--test-notice", {"test notice", "Notices"}, {"password", "8 characters", "dashboard"}},
        {"--help", {"this text"}, {"password", "notice"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(blocks.count(c.option)) << c.option;
        const std::string& text = blocks[c.option];
        for (const char* word : c.own)
            EXPECT_NE(text.find(word), std::string::npos) << c.option << " lacks " << word;
        for (const char* word : c.others)
            EXPECT_EQ(text.find(word), std::string::npos) << c.option << " has " << word;
    }
    EXPECT_EQ(blocks.size(), std::size(cases));
}

// The state file is never the trader's settings file: --state-dir, systemd's folder, or the
// user's state folder with a file named after the settings file.
TEST(ServiceOptions, TheStateFileHasAFolderOfItsOwn) {
    struct Case {
        const char* stateDir;
        const char* settingsFile;
        std::map<std::string, std::string> environment;
        const char* expected;
    } cases[] = {
        {"/var/lib/tervalo/paper",
         "/etc/tervalo/paper.conf",
         {{"STATE_DIRECTORY", "/var/lib/other"}, {"HOME", "/home/t"}},
         "/var/lib/tervalo/paper/state.conf"},
        {"",
         "/etc/tervalo/paper.conf",
         {{"STATE_DIRECTORY", "/var/lib/tervalo/paper"}},
         "/var/lib/tervalo/paper/state.conf"},
        {"",
         "/etc/tervalo/paper.conf",
         {{"STATE_DIRECTORY", "/var/lib/a:/var/lib/b"}},
         "/var/lib/a/state.conf"},
        {"",
         "/etc/tervalo/paper.conf",
         {{"HOME", "/home/t"}},
         "/home/t/.local/state/tervalo/paper.state.conf"},
        {"",
         "/home/t/.config/Tervalo/Tervalo.conf",
         {{"HOME", "/home/t"}},
         "/home/t/.local/state/tervalo/Tervalo.state.conf"},
        {"",
         "/etc/tervalo/live.ini",
         {{"HOME", "/home/t"}, {"XDG_STATE_HOME", "/srv/state"}},
         "/srv/state/tervalo/live.ini.state.conf"},
        // A relative XDG_STATE_HOME is ignored, as the XDG rules say.
        {"",
         "/etc/tervalo/paper.conf",
         {{"HOME", "/home/t"}, {"XDG_STATE_HOME", "state"}},
         "/home/t/.local/state/tervalo/paper.state.conf"},
        {"",
         "/etc/tervalo/.conf",
         {{"HOME", "/home/t"}},
         "/home/t/.local/state/tervalo/.conf.state.conf"},
        {"", "/etc/tervalo/paper.conf", {}, ""},
        {"", "/etc/tervalo/paper.conf", {{"HOME", "relative"}}, ""},
    };
    for (const auto& c : cases) {
        service::ServiceOptions options;
        options.stateDir = c.stateDir;
        const std::string file =
            service::StateFile(options, c.settingsFile, [&](const char* name) -> std::string {
                const auto it = c.environment.find(name);
                return it == c.environment.end() ? "" : it->second;
            });
        EXPECT_EQ(file, c.expected) << c.settingsFile << " " << c.stateDir;
    }
}
