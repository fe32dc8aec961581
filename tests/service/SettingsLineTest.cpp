/*
 * Checks an editor of INI text that sets one key and leaves the rest of the trader's file byte for
 * byte. The table test gives WithSettingsValue a text and compares the whole result. The other two
 * work on files in a temporary folder through WriteSettingsValue, which answers an empty string on
 * success and a message when it refuses. Both sides are compared with the same hash and the quoted
 * line it has to become.
 */
#include "service/SettingsLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using service::WithSettingsValue;
using service::WriteSettingsValue;

namespace {

// The commas matter: without quotes QSettings would split the value into a list at each of them.
const std::string kHash = "$argon2id$v=19$m=65536,t=3,p=1$c2FsdA$aGFzaA";
// The exact form the editor writes: no spaces around the equals sign, the value in double quotes.
// It has no line end, so that each case can add "\n" or "\r\n".
const std::string kLine = "passwordHash=\"" + kHash + "\"";

// Binary mode, so that line ends and zero bytes are compared as they lie on disk. A file that
// cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// One line changes or comes in; every other byte of the trader's file stays.
TEST(SettingsLine, ChangesTheOneKeyAndKeepsEveryOtherLine) {
    // `before` and `after` are whole files, so a stray blank line or a lost comment fails a case.
    // A new group gets a blank line before it unless the file is empty. A new key goes right after
    // the group's last value: after port=8491, ahead of the comment that leads to the next group.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"an empty file", "", "[Dashboard]\n" + kLine + "\n"},
        {"no such group", "; my paper account\n[Connection]\nport=4002\n",
         "; my paper account\n[Connection]\nport=4002\n\n[Dashboard]\n" + kLine + "\n"},
        {"no line end at the end", "[Connection]\nport=4002",
         "[Connection]\nport=4002\n\n[Dashboard]\n" + kLine + "\n"},
        {"the key replaced, comments and order kept",
         "; dashboard for the phone\n[Dashboard]\nport=8491\n; set by --set-password\n"
         "passwordHash=\"old\"\nhost=127.0.0.1\n\n[Connection]\nport=4002\n",
         "; dashboard for the phone\n[Dashboard]\nport=8491\n; set by --set-password\n" + kLine +
             "\nhost=127.0.0.1\n\n[Connection]\nport=4002\n"},
        {"spaces around the equals sign", "[Dashboard]\n  passwordHash = old  \n",
         "[Dashboard]\n" + kLine + "\n"},
        {"the group without the key: after its last value",
         "[Dashboard]\nport=8491\n; the next group\n\n[Connection]\nport=4002\n",
         "[Dashboard]\nport=8491\n" + kLine + "\n; the next group\n\n[Connection]\nport=4002\n"},
        {"the group last, without a line end", "[Dashboard]\nport=8491",
         "[Dashboard]\nport=8491\n" + kLine + "\n"},
        {"an empty group", "[Dashboard]\n[Connection]\nport=4002\n",
         "[Dashboard]\n" + kLine + "\n[Connection]\nport=4002\n"},
        {"other keys and groups alone",
         "[Other]\npasswordHash=x\n[Dashboard]\npasswordHashOld=y\n;passwordHash=z\n",
         "[Other]\npasswordHash=x\n[Dashboard]\npasswordHashOld=y\n" + kLine +
             "\n;passwordHash=z\n"},
        {"a group of another case is another group", "[dashboard]\npasswordHash=x\n",
         "[dashboard]\npasswordHash=x\n\n[Dashboard]\n" + kLine + "\n"},
        {"the group twice: each line of the key",
         "[Dashboard]\npasswordHash=a\n[Connection]\nport=1\n[Dashboard]\npasswordHash=b\n",
         "[Dashboard]\n" + kLine + "\n[Connection]\nport=1\n[Dashboard]\n" + kLine + "\n"},
        {"Windows line ends stay", "; x\r\n[Dashboard]\r\nport=8491\r\n",
         "; x\r\n[Dashboard]\r\nport=8491\r\n" + kLine + "\r\n"},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide those after it; the name says
    // which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(WithSettingsValue(c.before, "Dashboard", "passwordHash", kHash), c.after)
            << c.name;
}

// What is written reads back through QSettings as the one value, commas and all, quotes and
// backslashes too.
TEST(SettingsLine, QSettingsReadsTheValueBackWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("t.conf")).toStdString();
    // The hash tries the commas, the second value the escapes of quotes and backslashes.
    for (const std::string& value : {kHash, std::string("a \"quoted\" \\ value, with commas")}) {
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the editor reads it. It also truncates the file, so the second pass does not find the
        // first one's key.
        std::ofstream(path) << "; mine\n[Dashboard]\nport=8491\n";
        ASSERT_EQ(WriteSettingsValue(path, "Dashboard", "passwordHash", value), "");
        // Made only after the write, so that it loads the new text.
        QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("Dashboard/passwordHash")).toString().toStdString(),
                  value);
        // The neighbouring key must still parse, not only the new one.
        EXPECT_EQ(settings.value(QStringLiteral("Dashboard/port")).toInt(), 8491);
    }
}

// The file is replaced whole or not at all, readable by its owner only, through a link to it,
// and a file it cannot use is left as it was.
TEST(SettingsLine, WritesThroughANewFileAndRefusesWhatItCannotUse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string real = folder + "/real.conf";
    const std::string link = folder + "/link.conf";
    std::ofstream(real) << "; mine\n[Connection]\nport=4002\n";
    // Set wider than 0600 on purpose: the 0600 found below can then only come from the write.
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(WriteSettingsValue(link, "Dashboard", "passwordHash", kHash), "");
    // Written by the link's name and read by the real one: the text must have reached the link's
    // target.
    EXPECT_EQ(ReadFile(real), "; mine\n[Connection]\nport=4002\n\n[Dashboard]\n" + kLine + "\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and never report a link.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A missing file is made.
    const std::string fresh = folder + "/fresh.conf";
    // A missing file counts as an empty one, so no blank line comes before the group.
    ASSERT_EQ(WriteSettingsValue(fresh, "Dashboard", "passwordHash", kHash), "");
    EXPECT_EQ(ReadFile(fresh), "[Dashboard]\n" + kLine + "\n");

    // A binary file, a folder and a folder that does not exist: refused, nothing written.
    const std::string binary = folder + "/binary.conf";
    // The length is given because the text holds a zero byte: 11 characters of "[Dashboard]", the
    // zero and the x make 13. Without it the string would end at the zero.
    std::ofstream(binary, std::ios::binary) << std::string("[Dashboard]\0x", 13);
    EXPECT_NE(WriteSettingsValue(binary, "Dashboard", "passwordHash", kHash), "");
    EXPECT_EQ(ReadFile(binary), std::string("[Dashboard]\0x", 13));
    EXPECT_NE(WriteSettingsValue(folder, "Dashboard", "passwordHash", kHash), "");
    EXPECT_NE(WriteSettingsValue(folder + "/none/x.conf", "Dashboard", "passwordHash", kHash), "");
    // No temporary file is left behind.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // The four are real.conf, link.conf, fresh.conf and binary.conf. Hidden files are listed too,
    // so a leftover whose name starts with a dot would count.
    EXPECT_EQ(left.size(), 4) << left.join(QLatin1Char(' ')).toStdString();
}
