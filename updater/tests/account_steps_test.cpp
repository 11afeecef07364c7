// The notification mail and SMS password conversions, the DDNS sections and
// the SMS provider.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_base64.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_section.h"
#include "tlibc_str_crypt.h"
#include "txm_fault.h"
#include "txm_test.h"
#include "updt_account_steps.h"

namespace {

// The steps take no path, so the tests lay their fixtures at these absolute paths. They are shared
// by all the tests here, which is why a test writes or removes a file before it runs a step on it.
const std::string kInfo = "/etc/tervinfo.conf";
const std::string kSms = "/usr/terv/etc/tervsms.conf";
const std::string kDdns = "/etc/ddns.conf";

std::string InfoValue(const std::string &key)
{
    char value[8192] = "";
    // A result of zero or below reads as "<absent>", so a read that failed is not told apart from
    // a key that is not there.
    if (TLIBCFileGetKeyValue(kInfo.c_str(), key.c_str(), value, sizeof value, 0) <= 0) return "<absent>";
    return value;
}

std::string SectionValue(const std::string &file, const std::string &section, const std::string &key)
{
    char value[8192] = "";
    // Success is 0 here, not a positive result as in InfoValue. A key stored with an empty value
    // therefore comes back as "", not as "<absent>", and the SMS provider test relies on that
    // difference.
    if (TLIBCFileGetSectionValue(file.c_str(), section.c_str(), key.c_str(), value, sizeof value) != 0) {
        return "<absent>";
    }
    return value;
}

// The old stored form's bytes, decoded.
std::string Decode(const std::string &text)
{
    std::string bytes(text.size(), '\0');
    // The size goes in as the room and comes out as the count of decoded bytes. Base64 text is
    // longer than what it encodes, so its own length is room enough. A std::string keeps zero
    // bytes, so an encoded terminator still counts in the size.
    size_t cb = bytes.size();
    EXPECT_EQ(TERVEncodingBase64Decode(text.c_str(), text.size(), bytes.data(), &cb), 1) << text;
    bytes.resize(cb);
    return bytes;
}

std::string Unscramble(const std::string &bytes)
{
    // The same call scrambles and unscrambles. It takes its input as a C string, so a terminator
    // at the end of the bytes is not part of what it works on, and the zero-filled buffer keeps
    // the result terminated.
    std::vector<char> plain(bytes.size() + 2, '\0');
    EXPECT_EQ(TERVStrCrypt(bytes.c_str(), plain.data(), plain.size()), 0);
    return plain.data();
}

// A password of that length whose scrambled text holds no zero byte (the
// stored form ends at the first one). The scrambler works byte by byte, so
// each position is mended on its own.
std::string PasswordScrambledWithoutZero(size_t length)
{
    std::string password(length, 'a');
    // Each pass scrambles the whole password and moves every position that gave a zero byte on by
    // one letter, 'a' to 'b' for example. The loop ends only after a pass that found no zero,
    // since a changed letter must itself be tried. The terminator at out[length] is not looked at.
    for (bool again = true; again;) {
        std::vector<char> out(length + 1, '\0');
        EXPECT_EQ(TERVStrCrypt(password.c_str(), out.data(), out.size()), 0);
        again = false;
        for (size_t i = 0; i < length; ++i) {
            if (out[i] != '\0') continue;
            ++password[i];
            again = true;
        }
    }
    return password;
}

// Checks the stored bytes as well as the round trip, because the old form's length depends on the
// password's length.
TEST(EventPassToCrypted, StoresTheScrambledFormWithItsTerminator)
{
    struct Case {
        std::string password;
        size_t decodedBytes;  // the terminator is encoded unless it starts a group of three
    };
    // Base64 takes groups of three bytes. "mail5" has 5, so the terminator fills the second group
    // and 6 bytes come back. "mail06" fills two groups, so the terminator would start a third and
    // is left out: also 6. In the same way 3000 stays 3000, while 3001 leaves one byte over and
    // becomes 3002.
    const Case cases[] = {
        {"mail5", 6},
        {"mail06", 6},
        {"pass-word", 9},
        // Far longer than a static encoding buffer would hold: stored whole.
        {PasswordScrambledWithoutZero(3000), 3000},
        {PasswordScrambledWithoutZero(3001), 3002},
    };
    for (const auto &c : cases) {
        // Only the first ten characters and the length go into the trace, so that a failure with a
        // password of 3000 characters stays readable.
        SCOPED_TRACE(c.password.substr(0, 10) + " " + std::to_string(c.password.size()));
        // A key on either side of the password shows that the conversion leaves its neighbours
        // alone.
        txmtest::WriteFile(kInfo, "mailserver=\"smtp.lab\"\neventpass=\"" + c.password + "\"\nlang=\"en\"\n");
        ASSERT_EQ(UpdateEventPassToCrypted(), 0);
        const std::string bytes = Decode(InfoValue("eventpasscrypted"));
        ASSERT_EQ(bytes.size(), c.decodedBytes);
        // This fixture's scrambled texts hold no zero byte of their own.
        ASSERT_EQ(strlen(bytes.c_str()), c.password.size());
        if (bytes.size() > c.password.size()) {
            EXPECT_EQ(bytes.back(), '\0');
        }
        EXPECT_EQ(Unscramble(bytes), c.password);
        // The plain password must be gone once the scrambled one is stored.
        EXPECT_EQ(InfoValue("eventpass"), "<absent>");
        EXPECT_EQ(InfoValue("mailserver"), "smtp.lab");
        EXPECT_EQ(InfoValue("lang"), "en");
    }

    // Nothing to convert.
    const std::string without = "mailserver=\"smtp.lab\"\n";
    txmtest::WriteFile(kInfo, without);
    EXPECT_EQ(UpdateEventPassToCrypted(), 0);
    // The whole text is compared, so even a rewrite that kept the same values but changed the
    // layout would fail.
    EXPECT_EQ(txmtest::ReadFile(kInfo), without);
}

// The two stores of an old scrambled password: the settings file's
// "eventpasscrypted" and the SMS settings' "passwd".
struct Store {
    const char *name;
    // Lays the whole file anew with the given stored value, so nothing of an earlier case stays in
    // it.
    std::function<void(const std::string &)> put;
    std::function<std::string()> get;
    std::function<std::string()> file;
    int (*step)(void);
};

// The order matters: the test of unreadable files picks its fixtures by index, 0 for the settings
// file and 1 for the SMS settings.
const Store kStores[] = {
    {"eventpasscrypted",
     [](const std::string &v) { txmtest::WriteFile(kInfo, "eventpasscrypted=\"" + v + "\"\nlang=\"en\"\n"); },
     [] { return InfoValue("eventpasscrypted"); }, [] { return txmtest::ReadFile(kInfo); }, UpdateEventPassCrypt},
    {"sms passwd",
     [](const std::string &v) {
         txmtest::WriteFile(kSms,
                            "[tervsms]\n\tserver=\"clickatell\"\n\tpasswd=\"" + v + "\"\n[clickatell]\n\tapi=1\n");
     },
     [] { return SectionValue(kSms, "tervsms", "passwd"); }, [] { return txmtest::ReadFile(kSms); },
     UpdateSMSPasswdCrypt},
};

// The old stored form, as the notification step writes it.
std::string OldForm(const std::string &password)
{
    // This overwrites the settings file, which is also where the first store lives. The old form
    // must be made before a store is laid, never after.
    txmtest::WriteFile(kInfo, "eventpass=\"" + password + "\"\n");
    EXPECT_EQ(UpdateEventPassToCrypted(), 0);
    return InfoValue("eventpasscrypted");
}

TEST(PasswordReencode, TheCurrentFormDecryptsToThePlainPassword)
{
    for (const auto &store : kStores) {
        for (const std::string password : {"mail5", "mail06", "longer password 1"}) {
            SCOPED_TRACE(std::string(store.name) + " " + password);
            const std::string old = OldForm(password);
            store.put(old);
            ASSERT_EQ(store.step(), 0);
            const std::string stored = store.get();
            // With the terminator encoded, the old form is not the current one.
            if (password.size() % 3 != 0) {
                // "mail06" is left out of this check: its length is a multiple of three, so no
                // terminator was encoded and the old form may equal the current one. For lengths 5
                // and 17 the step must have changed the text.
                EXPECT_NE(stored, old);
            }
            char plain[256] = "";
            // This is the decryption of the current form, not the helper for the old one, so it
            // proves that the stored text was really converted.
            ASSERT_NE(TLIBCryptSzDecrypt(stored.c_str(), plain, sizeof plain), nullptr);
            EXPECT_EQ(std::string(plain), password);
        }
    }
}

TEST(PasswordReencode, WhatIsNotTheOldFormStaysAsItIs)
{
    for (const auto &store : kStores) {
        SCOPED_TRACE(store.name);
        // The blank and the "!" are outside the base64 alphabet, so decoding fails before anything
        // can be written.
        store.put("not base64!");
        const std::string before = store.file();
        // The log is emptied so that the messages compared below come from this step alone.
        txmtest::SyslogClear();
        EXPECT_EQ(store.step(), -1);
        EXPECT_EQ(store.file(), before);
        EXPECT_EQ(ErrMessages(), std::vector<std::string>{"TERVEncodingBase64Decode failed"});
    }
    // Nothing stored: nothing to do.
    txmtest::WriteFile(kInfo, "lang=\"en\"\n");
    // The settings file is there without the key and the SMS file is missing altogether. Both
    // count as nothing to convert, so both steps return 0.
    txmtest::RemoveAll(kSms);
    for (const auto &store : kStores) EXPECT_EQ(store.step(), 0) << store.name;
    // The third way to have no password: the file and its section exist, but the key does not.
    txmtest::WriteFile(kSms, "[tervsms]\n\tserver=\"clickatell\"\n");
    EXPECT_EQ(UpdateSMSPasswdCrypt(), 0);
    EXPECT_EQ(txmtest::ReadFile(kSms), "[tervsms]\n\tserver=\"clickatell\"\n");
}

// A stored password in a file that cannot be opened or read is no missing
// one: the step fails with the error state logged and changes nothing.
TEST(PasswordReencode, AFileThatCannotBeReadFailsTheStep)
{
    struct Case {
        const char *name;
        std::string path;
        std::function<void()> lay;
        int (*step)(void);
        // The key as the step names it in its log line; for the SMS settings it differs from the
        // case's name.
        const char *key;
    };
    const Case cases[] = {
        {"eventpass", kInfo, [] { txmtest::WriteFile(kInfo, "eventpass=\"mail5\"\n"); }, UpdateEventPassToCrypted,
         "eventpass"},
        {"eventpasscrypted", kInfo, [] { kStores[0].put(OldForm("mail5")); }, UpdateEventPassCrypt,
         "eventpasscrypted"},
        {"sms passwd", kSms, [] { kStores[1].put(OldForm("mail5")); }, UpdateSMSPasswdCrypt, "passwd"},
    };
    for (const Case &c : cases) {
        for (const char *call : {"openat", "read"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + call + " fails");
            // The fixture is laid and its text kept before the failing run, since making the old
            // form reads and writes the settings file itself and must not meet the fault.
            c.lay();
            const std::string before = txmtest::ReadFile(c.path);
            txmtest::SyslogClear();
            const txmtest::FaultRun run = txmtest::RunFailingCall(
                {call, "EIO", c.path}, 1, [&] { return txmtest::SaveResult{c.step(), 0}; });
            // If the fault was never met, the step ran on a readable file and the checks below
            // would prove nothing.
            ASSERT_TRUE(run.reached);
            ASSERT_EQ(run.signal, 0);
            EXPECT_EQ(run.saved.result, -1);
            EXPECT_EQ(txmtest::ReadFile(c.path), before);
            const std::vector<std::string> logged = ErrMessages();
            ASSERT_EQ(logged.size(), 1u) << testing::PrintToString(logged);
            // A search that may only match at position 0 is a test for the beginning. The code
            // differs by call: "[0x0900 " when the open fails, "[0x0A00 " when the read does. What
            // follows the code is left open.
            EXPECT_EQ(logged[0].rfind(std::string("Failed to read ") + c.key + "[0x0" +
                                          (std::string(call) == "read" ? "A" : "9") + "00 ",
                                      0),
                      0u)
                << logged[0];
        }
    }
}

TEST(DDNSHeartbeat, TurnsOnTheHeartbeatOfTheOwnProvider)
{
    txmtest::WriteFile(kDdns, "[Tervalon]\n\tusername=me\n[other]\n\tusername=you\n");
    EXPECT_EQ(UpdateDDNSHeartbeat(), 0);
    EXPECT_EQ(SectionValue(kDdns, "Tervalon", "enable_heartbeat"), "yes");
    EXPECT_EQ(SectionValue(kDdns, "Tervalon", "username"), "me");
    // A section of another provider must not gain the key.
    EXPECT_EQ(SectionValue(kDdns, "other", "enable_heartbeat"), "<absent>");

    // Without the own section, or with one that holds no keys, the step succeeds and the file
    // stays the same to the byte.
    for (const std::string content : {"[other]\n\tusername=you\n", "[Tervalon]\n[other]\n\tusername=you\n"}) {
        txmtest::WriteFile(kDdns, content);
        EXPECT_EQ(UpdateDDNSHeartbeat(), 0);
        EXPECT_EQ(txmtest::ReadFile(kDdns), content);
    }
    txmtest::RemoveAll(kDdns);
    EXPECT_EQ(UpdateDDNSHeartbeat(), 0);
    // A missing file must not come into being through the step.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kDdns));
}

TEST(DDNSConfDNSPod, MovesTheInternationalSectionToTheChinaIdentifier)
{
    txmtest::WriteFile(kDdns,
                       "[Tervalon]\n\tusername=me\n"
                       "[DNSPod.com]\n\tprovider=DNSPod.com\n\tusername=pod\n\tpasswd=c2VjcmV0\n"
                       "[other]\n\tusername=you\n");
    EXPECT_EQ(UpdateDDNSConfDNSPod(), 0);
    // The provider value changes together with the section's name; the user name and the stored
    // password are carried over unchanged.
    EXPECT_EQ(SectionValue(kDdns, "DNSPod.cn", "provider"), "DNSPod.cn");
    EXPECT_EQ(SectionValue(kDdns, "DNSPod.cn", "username"), "pod");
    EXPECT_EQ(SectionValue(kDdns, "DNSPod.cn", "passwd"), "c2VjcmV0");
    EXPECT_EQ(SectionValue(kDdns, "DNSPod.com", "username"), "<absent>");
    EXPECT_EQ(SectionValue(kDdns, "Tervalon", "username"), "me");
    EXPECT_EQ(SectionValue(kDdns, "other", "username"), "you");
    bool logged = false;
    for (const auto &e : txmtest::SyslogEntries()) {
        // A syslog priority is the facility times 8 plus the severity, so the remainder is the
        // severity whatever facility was used. With LOG_USER, 14 % 8 gives 6, which is LOG_INFO.
        if (e.message.find("DNSPod.cn") != std::string::npos && e.priority % 8 == LOG_INFO) logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST(DDNSConfDNSPod, LeavesTheFileWhenThereIsNothingToMove)
{
    // Three reasons not to move: the target exists and must not be overwritten, there is no source
    // section, or the source section is empty.
    const std::string cases[] = {
        // The China section is there already.
        "[DNSPod.cn]\n\tusername=cn\n[DNSPod.com]\n\tusername=pod\n",
        "[Tervalon]\n\tusername=me\n",
        "[DNSPod.com]\n",
    };
    for (const auto &content : cases) {
        SCOPED_TRACE(content);
        txmtest::WriteFile(kDdns, content);
        EXPECT_EQ(UpdateDDNSConfDNSPod(), 0);
        EXPECT_EQ(txmtest::ReadFile(kDdns), content);
    }
    txmtest::RemoveAll(kDdns);
    EXPECT_EQ(UpdateDDNSConfDNSPod(), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kDdns));
}

TEST(SMSProvider, DropsOrangeAndFallsBackToClickatell)
{
    struct Case {
        std::string server;
        std::vector<std::pair<std::string, std::string>> after;  // of [tervsms]
    };
    // The name is matched with its case: "Orange" falls back to clickatell, with sending turned
    // off and the credentials emptied, while "orange" keeps all its settings.
    const Case cases[] = {
        {"clickatell", {{"server", "clickatell"}, {"sms_enable", "yes"}, {"user", "me"}, {"passwd", "pw"}}},
        {"Orange", {{"server", "clickatell"}, {"sms_enable", "no"}, {"user", ""}, {"passwd", ""}}},
        {"orange", {{"server", "orange"}, {"sms_enable", "yes"}, {"user", "me"}, {"passwd", "pw"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        txmtest::WriteFile(kSms,
                           "[tervsms]\n\tserver=\"" + c.server +
                               "\"\n\tsms_enable=\"yes\"\n\tuser=\"me\"\n\tpasswd=\"pw\"\n"
                               "[Orange]\n\turl=http://orange\n[clickatell]\n\turl=http://clickatell\n");
        EXPECT_EQ(UpdateSMSProvider(), 0);
        for (const auto &[key, value] : c.after) EXPECT_EQ(SectionValue(kSms, "tervsms", key), value) << key;
        // The [Orange] section goes in every case, also when another provider is the chosen one.
        EXPECT_EQ(SectionValue(kSms, "Orange", "url"), "<absent>");
        EXPECT_EQ(SectionValue(kSms, "clickatell", "url"), "http://clickatell");
    }
}

TEST(SMSProvider, FailsWithoutTheSettings)
{
    struct Case {
        const char *name;
        const char *content;  // null: no file
        const char *logged;
    };
    // The cases follow the step's order: it removes [Orange] first and then reads the server. The
    // last case has no [Orange] section and still gets as far as the server, so a missing section
    // is no failure of the removal.
    const Case cases[] = {
        {"no file", nullptr, "Failed to remove section [Orange] from /usr/terv/etc/tervsms.conf[0x0900 "},
        {"no settings section", "[Orange]\n\turl=x\n",
         "Failed to get section value [server] from tervsms in /usr/terv/etc/tervsms.conf[0x2200 "},
        {"no server", "[tervsms]\n\tuser=me\n",
         "Failed to get section value [server] from tervsms in /usr/terv/etc/tervsms.conf[0x2000 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, or the case without a file would find one.
        txmtest::RemoveAll(kSms);
        if (c.content != nullptr) txmtest::WriteFile(kSms, c.content);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateSMSProvider(), -1);
        auto messages = ErrMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(c.logged, 0), 0u) << messages[0];
    }
}

TEST(DDNSPasswd, ScramblesEveryPasswordThatFits)
{
    // Base64 turns every three bytes into four characters: 129 bytes are 43 groups and 172
    // characters, while 130 begin a 44th group and need 176.
    const std::string fits(129, 'p');     // scrambled: 172 characters, the most there is room for
    const std::string tooLong(130, 'q');  // would need 176
    txmtest::WriteFile(kDdns, "[Tervalon]\n\tusername=me\n\tpasswd=s3cret\n"
                              "[long]\n\tpasswd=" + fits + "\n"
                              "[longer]\n\tpasswd=" + tooLong + "\n"
                              "[nopass]\n\tusername=you\n");
    txmtest::SyslogClear();
    // A password that is too long does not fail the step: it stays in plain text, the other
    // sections are still converted and no error is logged.
    EXPECT_EQ(UpdateDDNSPasswd(), 0);
    for (const auto &[section, plain] : std::vector<std::pair<std::string, std::string>>{{"Tervalon", "s3cret"},
                                                                                         {"long", fits}}) {
        SCOPED_TRACE(section);
        const std::string stored = SectionValue(kDdns, section, "passwd");
        // Without this check a password left in plain text would only show up as a failed
        // decryption.
        EXPECT_NE(stored, plain);
        char back[256] = "";
        ASSERT_NE(TLIBCryptSzDecrypt(stored.c_str(), back, sizeof back), nullptr);
        EXPECT_EQ(back, plain);
    }
    EXPECT_EQ(SectionValue(kDdns, "long", "passwd").size(), 172u);
    EXPECT_EQ(SectionValue(kDdns, "longer", "passwd"), tooLong);
    EXPECT_EQ(SectionValue(kDdns, "nopass", "passwd"), "<absent>");
    EXPECT_EQ(SectionValue(kDdns, "Tervalon", "username"), "me");
    EXPECT_TRUE(ErrMessages().empty());

    // No file, or one without sections: nothing to do.
    for (const char *content : {static_cast<const char *>(nullptr), "passwd=plain\n"}) {
        txmtest::RemoveAll(kDdns);
        if (content != nullptr) txmtest::WriteFile(kDdns, content);
        EXPECT_EQ(UpdateDDNSPasswd(), 0);
        EXPECT_EQ(txmtest::ReadFileOr(kDdns, "<none>"), content != nullptr ? content : "<none>");
    }
}

}  // namespace
