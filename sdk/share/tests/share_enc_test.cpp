// Encrypted shares: key files, mounting and locking the decrypted view, key
// export and import, rename and removal of the encryption.
#include <gtest/gtest.h>

#include <crypt.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../src/share_enc_internal.h"
#include "account_test_util.h"
#include "terv_share.h"
#include "terv_share_enc.h"
#include "tlibc_err.h"
#include "txm_clock.h"
#include "txm_event_log_listener.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using accounttest::ShareOwner;
using Args = std::vector<std::string>;

// Written to the settings file in SetUp and used again by Md5, so the tests can work out the exact
// content of a key file. It has eight characters, the most that MD5 crypt takes from a salt.
constexpr const char *kSalt = "Ab3.xYz9";
constexpr const char *kPass = "s3cret-Pass";
constexpr const char *kNotify = "/usr/terv/bin/tervtxmnotify";
constexpr const char *kUmount = "/bin/umount";
constexpr const char *kHook = "/usr/libexec/share_encryption_action/record";
constexpr const char *kFdCopy = "/tmp/mount-fd.txt";

// The test key format: a marker line, the wrapping password, the text.
constexpr const char *kWrapTool =
    "#!/bin/sh\nIFS= read -r text; IFS= read -r pw\nprintf 'TESTKEY\\n%s\\n%s\\n' \"$pw\" \"$text\" > \"$1\"\n";
constexpr const char *kUnwrapTool =
    "#!/bin/sh\nIFS= read -r pw\n[ \"$(sed -n 2p \"$1\")\" = \"$pw\" ] || { echo wrong >&2; exit 1; }\n"
    "printf 'Passphrase:\\n%s\\n' \"$(sed -n 3p \"$1\")\"\n";
constexpr const char *kRewrapTool =
    "#!/bin/sh\nIFS= read -r old; IFS= read -r new\n[ \"$(sed -n 2p \"$1\")\" = \"$old\" ] || exit 1\n"
    "text=$(sed -n 3p \"$1\")\nprintf 'TESTKEY\\n%s\\n%s\\n' \"$new\" \"$text\" > \"$1\"\n";
// The mount program: copies what the named descriptor holds, then shows the
// lower folder on the share path.
const std::string kMountRun = std::string("fd=$(printf '%s' \"$4\" | sed -n 's/.*passphrase_passwd_fd=\\([0-9]*\\).*/\\1/p'); "
                                          "cat \"/proc/self/fd/$fd\" > ") +
                              kFdCopy + "; mount --bind \"$1\" \"$2\"";

// The "$1$" prefix makes crypt() use its MD5 scheme. The result sits in a buffer that the next
// crypt() call overwrites, so it is returned as a string of its own; one expectation below joins
// two of these hashes in a single expression.
std::string Md5(const std::string &text, const std::string &salt)
{
    return crypt(text.c_str(), ("$1$" + salt).c_str());
}

class ShareEnc : public accounttest::AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        // Both shares are encrypted, but only "auto" decrypts on its own. That makes ENC_KEY_CHECK
        // settle on the plain key for it, where "sec" is used with the hashed one.
        txmtest::WriteFile(TERV_SMB_CONF, "[sec]\npath=/volume1/sec\nencryption=show\n"
                                          "[auto]\npath=/volume1/auto\nencryption=show\nautodecrypt=yes\n");
        // Mode 0600 matters: key actions refuse this file once its group or others can read it.
        txmtest::WriteFile(TERV_SHARE_ENC_SETTINGS,
                           std::string("keyfile_salt=\"") + kSalt + "\"\nexport_password=\"exp0rt-Pw\"\n", 0600);
        txmtest::PlaceTool(TERV_SHARE_ENC_WRAP_PROG, kWrapTool);
        txmtest::PlaceTool(TERV_SHARE_ENC_UNWRAP_PROG, kUnwrapTool);
        txmtest::PlaceTool(TERV_SHARE_ENC_REWRAP_PROG, kRewrapTool);
        txmtest::PlaceStandIn(TERV_SHARE_ENC_MOUNT_PROG);
        // The answer is given with an empty argument list because the real arguments hold a
        // descriptor number that is not known beforehand.
        txmtest::AnswerStandIn(TERV_SHARE_ENC_MOUNT_PROG, {}, {{.run = kMountRun}});
        // Debian's umount has no -k: the real one stays under another name.
        if (!tlibc::ExistsNoFollow("/usr/bin/umount.real")) {
            ASSERT_EQ(rename("/usr/bin/umount", "/usr/bin/umount.real"), 0);
        }
        txmtest::PlaceStandIn(kUmount, true);
        txmtest::AnswerStandIn(kUmount, {"-fk"}, {{.run = "/usr/bin/umount.real \"$2\""}});
        txmtest::PlaceStandIn(TERV_SHARE_ENC_KEYCTL_PROG);
        txmtest::PlaceStandIn(kNotify);
        txmtest::PlaceStandIn(kHook);
        // The hook is asked for its version besides the --pre and --post runs, so it needs an
        // answer here; HookRuns leaves these queries out.
        txmtest::AnswerStandIn(kHook, {"--sdk-mod-ver"}, {{.out = "2.0\n"}});
        // The [@1] is filled with the share's name, which is how the lock test comes to expect
        // "Share [sec] was set aside."
        txmtest::WriteFile("/usr/terv/tervsdk/texts/enu/events", "[11100000]\n11100A04=Share [@1] was set aside.\n");
        // Only "sec" gets a folder, since the tests that use "auto" work on its key file and never
        // mount it.
        txmtest::MakeDirs("/volume1/sec");
        // Comes last so that the recorded calls start empty for the test body.
        txmtest::ClearStandInCalls();
    }

    // Reads the record anew on each call, so a test can see what an action stored. The check is an
    // EXPECT because ASSERT macros need a function that returns void.
    static ShareOwner Share(const char *name)
    {
        ShareOwner s;
        EXPECT_EQ(TERVShareGet(name, &s.p), 0) << name;
        return s;
    }
    // make_unique zeroes the context first, so fields not set here start empty. The share pointer
    // is stored as given and not owned: the ShareOwner must outlive the context. With a null
    // share, mount and lock read the record themselves, while rename and removal refuse the call.
    static std::unique_ptr<TERV_SHARE_ENC_CTX> Ctx(const char *name, const char *key, int mode,
                                                   TERV_SHARE *share = nullptr)
    {
        auto c = std::make_unique<TERV_SHARE_ENC_CTX>();
        snprintf(c->szName, sizeof(c->szName), "%s", name);
        snprintf(c->szKey, sizeof(c->szKey), "%s", key);
        c->keyMode = mode;
        // Turns up in the mount options as ecryptfs_key_bytes=32.
        c->lenKey = 32;
        c->pShare = share;
        return c;
    }
    // Gives the recorded hook runs without the version queries, so one action normally shows as
    // two entries, --pre and then --post.
    static std::vector<txmtest::StandInCall> HookRuns()
    {
        std::vector<txmtest::StandInCall> runs;
        for (auto &c : txmtest::StandInCalls(kHook)) {
            if (c.args != Args{"--sdk-mod-ver"}) runs.push_back(c);
        }
        return runs;
    }
    // Mounts "sec" with the passphrase (writing its key file on the way).
    static void Mount(TERV_SHARE *share)
    {
        auto c = Ctx("sec", kPass, ENC_KEY_HASHED, share);
        ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, c.get()), 0) << std::hex << TLIBCErrGet();
        txmtest::ClearStandInCalls();
    }
};

TEST_F(ShareEnc, FirstMountWritesTheHashedKeyAndItsBackupAndHandsThePassphraseOnADescriptor)
{
    // The backup's name carries the time, so the clock is held still to make it exactly
    // sec@1700000000.
    txmtest::FixedClock clock(1700000000);
    ShareOwner share = Share("sec");
    // Both low bits are set while the share is locked. Mounting clears bit 0 and keeps bit 1, so
    // 0x3 becomes 0x2, and locking brings back 0x3.
    ASSERT_EQ(share.p->flags & 0x3u, 0x3u);
    txmtest::SyslogClear();
    auto c = Ctx("sec", kPass, ENC_KEY_HASHED, share.p);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, c.get()), 0) << std::hex << TLIBCErrGet();

    EXPECT_EQ(share.p->flags & 0x3u, 0x2u);
    const std::string key = txmtest::ReadFile("/usr/terv/etc/.encrypt/sec");
    EXPECT_EQ(key, "TESTKEY\n" + Md5("sec", kSalt) + "\n" + Md5(kPass, kSalt) + "\n");
    EXPECT_EQ(txmtest::ReadFileOr("/usr/terv/etc/.encrypt/sec@1700000000", "(none)"), key);
    struct stat st {};
    ASSERT_EQ(stat(TERV_SHARE_ENC_KEY_DIR, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    auto calls = txmtest::StandInCalls(TERV_SHARE_ENC_MOUNT_PROG);
    // These two are ASSERTs because the lines below index into the calls and their arguments.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 4u);
    EXPECT_EQ(Args(calls[0].args.begin(), calls[0].args.begin() + 3), (Args{"/volume1/@sec@", "/volume1/sec", "-o"}));
    // The fourth argument is matched by pattern because the descriptor number may differ from run
    // to run. The passphrase itself must not be among the options; only the number of the
    // descriptor that holds it is.
    EXPECT_TRUE(std::regex_match(calls[0].args[3],
                                 std::regex("key=passphrase:passphrase_passwd_fd=[0-9]+,ecryptfs_cipher=aes,"
                                            "ecryptfs_key_bytes=32,ecryptfs_passthrough=n,no_sig_cache,"
                                            "ecryptfs_enable_filename_crypto")))
        << calls[0].args[3];
    EXPECT_EQ(txmtest::ReadFileOr(kFdCopy, "(none)"), std::string("passphrase_passwd=") + kPass + "\n");
    EXPECT_EQ(txmtest::SecretLeaks(kPass, {TERV_SHARE_ENC_KEY_DIR, "/volume1"}), "");

    // The view is mounted: what is written there lands in the lower folder.
    EXPECT_NE(txmtest::MountedFsType("/volume1/sec"), "");
    txmtest::WriteFile("/volume1/sec/doc.txt", "data");
    EXPECT_EQ(txmtest::ReadFileOr("/volume1/@sec@/doc.txt", "(none)"), "data");

    // The hooks ran around it with what a decrypt looks like.
    auto hooks = HookRuns();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].args, Args{"--pre"});
    EXPECT_EQ(hooks[1].args, Args{"--post"});
    // --pre also sees RESULT=0, as nothing has failed at that point. A failed mount shows -1 in
    // the --post run.
    for (const auto &h : hooks) {
        EXPECT_EQ(h.Env("SHARE_NAME"), "sec");
        EXPECT_EQ(h.Env("SHARE_PATH"), "/volume1/sec");
        EXPECT_EQ(h.Env("ENC_ACTION"), "decrypt");
        EXPECT_EQ(h.Env("RESULT"), "0");
    }

    // A mounted share is not mounted again.
    txmtest::ClearStandInCalls();
    // The context still points at the share record, whose flags are now 0x2. The action takes that
    // as nothing to do and returns 0 before it reaches the mount program.
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, c.get()), 0);
    EXPECT_TRUE(txmtest::StandInCalls(TERV_SHARE_ENC_MOUNT_PROG).empty());
    EXPECT_TRUE(txmtest::SyslogContains("[sec] is not an encrypted share."));
}

// A caller started with stdin, stdout or stderr closed: the passphrase still
// reaches the mount program, whose child points those at its own streams.
TEST_F(ShareEnc, ACallerWithAStandardStreamClosedStillHandsThePassphrase)
{
    // The system gives a new descriptor the lowest free number. With 0 closed, the one made for
    // the passphrase could become 0 itself, and the child would then lose it when it sets up its
    // own standard input; 1 and 2 are alike.
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        // Removes the copy of the round before, which would otherwise pass the check even if no
        // passphrase had arrived.
        unlink(kFdCopy);
        ShareOwner share = Share("sec");
        const std::string result = txmtest::RunAsUser(0, 0, [&] {
            close(closed);
            auto c = Ctx("sec", kPass, ENC_KEY_HASHED, share.p);
            return std::to_string(TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, c.get()));
        });
        EXPECT_EQ(result, "0");
        EXPECT_EQ(txmtest::ReadFileOr(kFdCopy, "(none)"), std::string("passphrase_passwd=") + kPass + "\n");
        // The next round has to start with nothing mounted on the share path.
        umount("/volume1/sec");
    }
}

// The contexts carry no share record here, so the action loads it, changes its flags and must
// store them. Without the store, a later TERVShareGet would still give the old state.
TEST_F(ShareEnc, ActionsThatReadTheShareThemselvesStoreItsNewState)
{
    // A USB disk: the volume lookup knows its state.
    txmtest::MountTmpfs("/volumeUSB1/usbshare1-1", 4096);
    txmtest::WriteFile(TERV_SMB_CONF, "[usec]\npath=/volumeUSB1/usbshare1-1/usec\nencryption=show\n");
    txmtest::MakeDirs("/volumeUSB1/usbshare1-1/usec");
    txmtest::WriteFile("/etc/tervinfo.conf", "");
    // Loads the record again on each use, so the checks see the stored flags and not a copy in
    // memory.
    auto stored = [] { return Share("usec").p->flags & 0x3u; };
    ASSERT_EQ(stored(), 0x3u);

    auto c = Ctx("usec", kPass, ENC_KEY_HASHED);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, c.get()), 0)
        << std::hex << TLIBCErrGet() << " " << TLIBCErrGetFile() << ":" << std::dec << TLIBCErrGetLine();
    // The record that the action loaded for itself must not be left in the caller's context.
    EXPECT_EQ(c->pShare, nullptr);
    EXPECT_EQ(stored(), 0x2u);
    EXPECT_NE(txmtest::MountedFsType("/volumeUSB1/usbshare1-1/usec"), "");

    txmtest::SyslogListener daemon;
    // Locking needs no key, hence the empty key and mode 0.
    auto l = Ctx("usec", "", 0);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_LOCK, l.get()), 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(stored(), 0x3u);
    EXPECT_EQ(txmtest::MountedFsType("/volumeUSB1/usbshare1-1/usec"), "");
}

// Whatever step fails, the share must keep its locked flags, nothing may be mounted, and the hooks
// must still run in a pair, with the failure passed to --post.
TEST_F(ShareEnc, FailedMountsLeaveTheShareLocked)
{
    // The rows go from a failing mount program back to failures before it starts, which is why
    // only the first expects it to run. The last row's wrap tool exits with 0 but leaves no file,
    // and that must count as a failed write too. Both replaced tools read their input to the end,
    // so the writer does not meet a closed pipe.
    struct Case {
        const char *what;
        int mode;
        const char *key;
        bool keyFile;           // a key file of kPass exists first
        std::string wrapTool;   // replaces the wrap tool when set
        int mountStatus;
        int err;
        bool mountRuns;
    } cases[] = {
        {"mount program fails", ENC_KEY_HASHED, kPass, false, "", 1, TLIBC_ERR_EXEC_FAILED, true},
        {"stored key missing", ENC_KEY_STORED, "", false, "", 0, TLIBC_ERR_KEY_FILE_MISSING, false},
        {"wrong passphrase", ENC_KEY_HASHED, "not-it", true, "", 0, TLIBC_ERR_PASSPHRASE_MISMATCH, false},
        {"wrap tool fails", ENC_KEY_PLAIN, kPass, false, "#!/bin/sh\ncat >/dev/null\nexit 1\n", 0,
         TLIBC_ERR_WRITE_FAILED, false},
        {"wrap tool writes nothing", ENC_KEY_PLAIN, kPass, false, "#!/bin/sh\ncat >/dev/null\n", 0,
         TLIBC_ERR_WRITE_FAILED, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A key file left by an earlier row would give the "stored key missing" row a key to find.
        txmtest::RemoveAll(TERV_SHARE_ENC_KEY_DIR);
        // The working tool comes back first, because the key file of the "wrong passphrase" row
        // has to be written properly before a row's own tool takes over.
        txmtest::PlaceTool(TERV_SHARE_ENC_WRAP_PROG, kWrapTool);
        if (c.keyFile) {
            auto w = Ctx("sec", kPass, ENC_KEY_HASHED);
            ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, w.get()), 0);
        }
        if (!c.wrapTool.empty()) txmtest::PlaceTool(TERV_SHARE_ENC_WRAP_PROG, c.wrapTool);
        // This drops the fixture's answers too, so the hook's version is set again. The mount
        // program now gets only an exit status and no command, so it mounts nothing.
        txmtest::ClearStandInAnswers();
        txmtest::AnswerStandIn(kHook, {"--sdk-mod-ver"}, {{.out = "2.0\n"}});
        txmtest::AnswerStandIn(TERV_SHARE_ENC_MOUNT_PROG, {}, {{.status = c.mountStatus}});
        // The key write above may have left calls behind; the counts below are to cover the mount
        // alone.
        txmtest::ClearStandInCalls();

        ShareOwner share = Share("sec");
        auto ctx = Ctx("sec", c.key, c.mode, share.p);
        EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, ctx.get()), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err) << std::hex << TLIBCErrGet();
        EXPECT_EQ(share.p->flags & 0x3u, 0x3u);
        EXPECT_EQ(txmtest::StandInCalls(TERV_SHARE_ENC_MOUNT_PROG).size(), c.mountRuns ? 1u : 0u);
        EXPECT_EQ(txmtest::MountedFsType("/volume1/sec"), "");
        auto hooks = HookRuns();
        ASSERT_EQ(hooks.size(), 2u);
        EXPECT_EQ(hooks[1].Env("RESULT"), "-1");
    }
}

TEST_F(ShareEnc, KeyChecksByModeAndASettingsFileOthersCanRead)
{
    auto w = Ctx("auto", kPass, ENC_KEY_PLAIN);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, w.get()), 0);
    // The key file holds the plain passphrase, so ENC_KEY_HASHED fails with the right one: it
    // looks for the hash. ENC_KEY_CHECK is the one row whose mode changes, to the kind of key the
    // share uses. Modes 0 and 6 are refused and left as they are.
    struct Case {
        int mode;
        const char *key;
        int result;
        int modeAfter;
    } cases[] = {
        {ENC_KEY_CHECK, kPass, 0, ENC_KEY_PLAIN},  // "auto" decrypts on its own: plain key
        {ENC_KEY_PLAIN, kPass, 0, ENC_KEY_PLAIN},
        {ENC_KEY_PLAIN, "other", -1, ENC_KEY_PLAIN},
        {ENC_KEY_HASHED, kPass, -1, ENC_KEY_HASHED},
        {ENC_KEY_STORED, "", 0, ENC_KEY_STORED},
        {0, kPass, -1, 0},
        {6, kPass, -1, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        auto v = Ctx("auto", c.key, c.mode);
        EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_VERIFY, v.get()), c.result);
        EXPECT_EQ(v->keyMode, c.modeAfter);
        // This mode takes no key from the caller but fills szKey from the key file, here with the
        // plain passphrase.
        if (c.mode == ENC_KEY_STORED) {
            EXPECT_STREQ(v->szKey, kPass);
        }
    }

    // Mode 4 of a key write turns the plain key into the hashed one; the
    // backup, not 64 bytes long, is made anew.
    auto h = Ctx("auto", "", ENC_KEY_STORED);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, h.get()), 0);
    // The same mode and passphrase failed in the table above, so success now shows that the file
    // holds the hash.
    auto v = Ctx("auto", kPass, ENC_KEY_HASHED);
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_VERIFY, v.get()), 0);

    // Values that open every key file are refused from a file others can read.
    for (mode_t mode : {0640, 0604}) {
        chmod(TERV_SHARE_ENC_SETTINGS, mode);
        auto r = Ctx("auto", kPass, ENC_KEY_PLAIN);
        EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_VERIFY, r.get()), -1);
        // The key file is hashed by now and the check asks for a plain key, so -1 alone would not
        // tell the cause; the error code does.
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PERMISSION_DENIED);
    }
}

TEST_F(ShareEnc, LockSetsAFullMountPointAsideAndRefusesAViewStillMounted)
{
    ShareOwner share = Share("sec");
    // Written before the mount, so it lands in the mount point itself. The view hides it until the
    // unmount, when the folder turns out not to be empty.
    txmtest::WriteFile("/volume1/sec/written-while-locked.txt", "plain");
    Mount(share.p);
    txmtest::SyslogListener daemon;
    auto c = Ctx("sec", "", 0, share.p);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_LOCK, c.get()), 0) << std::hex << TLIBCErrGet();

    EXPECT_EQ(share.p->flags & 0x3u, 0x3u);
    EXPECT_EQ(txmtest::MountedFsType("/volume1/sec"), "");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/sec"));
    auto moved = txmtest::RunShell("ls -d /volume1/sec_*");
    // The pattern covers the whole output, newline included, so a second folder set aside would
    // fail it.
    EXPECT_TRUE(std::regex_match(moved.out, std::regex("/volume1/sec_[A-Za-z0-9]{6}\n"))) << moved.out;
    // The last character dropped here is the newline that ls printed.
    EXPECT_EQ(txmtest::ReadFileOr(moved.out.substr(0, moved.out.size() - 1) + "/written-while-locked.txt", ""),
              "plain");
    EXPECT_NE(daemon.Take().find("Share [sec] was set aside."), std::string::npos);
    // A second Take finds nothing, so the event was sent once.
    EXPECT_EQ(daemon.Take(), "(no connection)");
    auto notices = txmtest::StandInCalls(kNotify);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].args,
              (Args{"@administrators", "syschecker:title", "syschecker:service_link_invalid", "sec"}));
    EXPECT_EQ(txmtest::StandInCalls(kUmount)[0].args, (Args{"-fk", "/volume1/sec"}));
    // "@u" is keyctl's name for the user keyring; clearing it takes the key out of the kernel's
    // reach once the view is gone.
    EXPECT_EQ(txmtest::StandInCalls(TERV_SHARE_ENC_KEYCTL_PROG)[0].args, (Args{"clear", "@u"}));
    auto hooks = HookRuns();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].Env("ENC_ACTION"), "encrypt");

    // Locked already: nothing runs.
    txmtest::ClearStandInCalls();
    // The record behind the context went back to 0x3 in the first lock, so this call ends before
    // any program is run.
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_LOCK, c.get()), 0);
    EXPECT_TRUE(txmtest::StandInCalls(kUmount).empty());

    // An unmount that leaves the view mounted keeps the share unlocked.
    ASSERT_EQ(rename(moved.out.substr(0, moved.out.size() - 1).c_str(), "/volume1/sec"), 0);
    Mount(share.p);
    // Exit status 0 without a command: the program reports success while the view stays. The
    // action has to look at the mount itself and not trust the status.
    txmtest::AnswerStandIn(kUmount, {"-fk"}, {{.status = 0}});
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_LOCK, c.get()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_UNMOUNT_FAILED);
    EXPECT_EQ(share.p->flags & 0x3u, 0x2u);
    EXPECT_NE(txmtest::MountedFsType("/volume1/sec"), "");
    EXPECT_TRUE(txmtest::StandInCalls(kNotify).empty());
    umount("/volume1/sec");
}

// What an action writes to standard output.
std::string Stdout(const std::function<int()> &f, int &rc)
{
    // Text still buffered from before would otherwise be flushed into the file.
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open("/tmp/stdout.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    rc = f();
    // Must come before descriptor 1 is put back, or the action's buffered output would go to the
    // test's own output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return txmtest::ReadFile("/tmp/stdout.txt");
}

TEST_F(ShareEnc, ExportSendsTheFileOnceAndAnImportOpensTheSharesKey)
{
    auto w = Ctx("sec", kPass, ENC_KEY_HASHED);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, w.get()), 0);
    // The export is wrapped with the export password of the settings file, not with the hash of
    // the share's name, and holds the plain passphrase, so it can be opened apart from this share.
    auto e = Ctx("sec", kPass, ENC_KEY_EXPORT);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, e.get()), 0);
    EXPECT_STREQ(e->szKeyFile, "/tmp/.exportkey.sec");
    struct stat st {};
    ASSERT_EQ(stat("/tmp/.exportkey.sec", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // it holds the passphrase
    const std::string exported = txmtest::ReadFile("/tmp/.exportkey.sec");
    EXPECT_EQ(exported, std::string("TESTKEY\nexp0rt-Pw\n") + kPass + "\n");
    // Keeps a copy for the import below, because sending the export deletes it.
    txmtest::WriteFile("/tmp/upload.key", exported);

    int rc = 0;
    auto x = Ctx("sec", "", 0);
    std::string out = Stdout([&] { return TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_EXPORT, x.get()); }, rc);
    EXPECT_EQ(rc, 0);
    // The empty line ends the headers and the file follows unchanged.
    EXPECT_EQ(out, "Content-Type:application/octet-stream\nContent-Disposition:inline; filename=\"sec.key\"\n\n" +
                       exported);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/.exportkey.sec"));
    out = Stdout([&] { return TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_EXPORT, x.get()); }, rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
    // With no file to send, not even the headers may be printed.
    EXPECT_EQ(out, "");

    // The import takes the passphrase out and checks it against the share's
    // own key file; the uploaded file goes.
    auto i = Ctx("sec", "", ENC_KEY_EXPORT);
    snprintf(i->szKeyFile, sizeof(i->szKeyFile), "/tmp/upload.key");
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_VERIFY, i.get()), 0) << std::hex << TLIBCErrGet();
    EXPECT_STREQ(i->szKey, kPass);
    EXPECT_EQ(i->keyMode, ENC_KEY_HASHED);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/upload.key"));
}

// The upload lies below folders a user may rename: the import reads the
// file it opened and removes only that one while its name still holds it,
// never root's key file that a link at the upload's folder leads to.
TEST_F(ShareEnc, AnImportReadsAndRemovesOnlyTheUploadItOpened)
{
    auto w = Ctx("sec", kPass, ENC_KEY_HASHED);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, w.get()), 0);
    // Opens with the same export password but holds another text, so reading it by mistake would
    // show as a passphrase that does not fit the share.
    const std::string roots = "TESTKEY\nexp0rt-Pw\nroot's pass\n";
    const std::string upload = std::string("TESTKEY\nexp0rt-Pw\n") + kPass + "\n";
    struct Case {
        const char *what;
        const char *before;     // the user's step before the import
        // Run by the unwrap tool after it has printed its result, so it falls between the import's
        // read and its removal of the file. ":" does nothing.
        const char *whileRead;  // his step once the tool has read the upload
        bool imported;
        std::vector<std::pair<std::string, std::string>> after;  // what stands where, "(gone)"
    };
    const Case cases[] = {
        {"a link at the upload's folder", "mv /tmp/u/sub /tmp/u/real && ln -s /etc /tmp/u/sub", ":", false,
         {{"/tmp/u/real/upload.key", upload}}},
        {"its folder renamed and a link put in its place", "", "mv /tmp/u/sub /tmp/u/real && ln -s /etc /tmp/u/sub",
         true, {{"/tmp/u/real/upload.key", "(gone)"}}},
        {"his other file put at the upload's name", "",
         "mv /tmp/u/sub/upload.key /tmp/u/sub/read.key && echo his > /tmp/u/sub/upload.key", true,
         {{"/tmp/u/sub/read.key", upload}, {"/tmp/u/sub/upload.key", "his\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll("/tmp/u");
        txmtest::MakeDirs("/tmp/u/sub");
        txmtest::WriteFile("/tmp/u/sub/upload.key", upload, 0600);
        // Written anew in each round. Two of the rows put a link to /etc at the upload's folder,
        // and the upload's path then leads to this file.
        txmtest::WriteFile("/etc/upload.key", roots, 0600);
        // Once: the import's check of the share's own key runs the tool too.
        txmtest::PlaceTool(TERV_SHARE_ENC_UNWRAP_PROG,
                           std::string(kUnwrapTool) + "[ -e /tmp/u/done ] || { touch /tmp/u/done; " + c.whileRead + "; }\n");
        ASSERT_EQ(txmtest::RunShell(c.before).status, 0);

        auto i = Ctx("sec", "", ENC_KEY_EXPORT);
        snprintf(i->szKeyFile, sizeof(i->szKeyFile), "/tmp/u/sub/upload.key");
        const int rc = TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_VERIFY, i.get());
        if (c.imported) {
            EXPECT_EQ(rc, 0) << std::hex << TLIBCErrGet();
            EXPECT_STREQ(i->szKey, kPass);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PASSPHRASE_MISMATCH);
            // A refused import must not hand any passphrase back to the caller.
            EXPECT_STREQ(i->szKey, "");
        }
        EXPECT_EQ(txmtest::ReadFileOr("/etc/upload.key", "(gone)"), roots);
        for (const auto &[path, text] : c.after) EXPECT_EQ(txmtest::ReadFileOr(path, "(gone)"), text) << path;
    }
    txmtest::RemoveAll("/tmp/u");
}

TEST_F(ShareEnc, TheExportIsNeverSentFromAPlantedName)
{
    txmtest::WriteFile("/etc/secret", "root's secret\n", 0600);
    auto x = Ctx("sec", "", 0);
    // Each row plants something else at the export's fixed name. Following the link would send
    // root's file, opening the fifo in the usual way would wait for a writer, and the last is an
    // ordinary file told apart only by its owner.
    struct Case {
        const char *what;
        std::function<int()> plant;
    };
    const Case cases[] = {
        {"link", [] { return symlink("/etc/secret", "/tmp/.exportkey.sec"); }},
        {"fifo", [] { return mkfifo("/tmp/.exportkey.sec", 0666); }},
        {"another user's file",
         [] {
             txmtest::WriteFile("/tmp/.exportkey.sec", "TESTKEY\nfake\n", 0644);
             return chown("/tmp/.exportkey.sec", 65534, 65534);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(), 0);
        int rc = 0;
        const std::string out =
            Stdout([&] { return TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_EXPORT, x.get()); }, rc);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FILE_NOT_FOUND);
        EXPECT_EQ(out, "");
        // The planted entry is removed although nothing was sent. This also frees the name for the
        // next row, as symlink and mkfifo fail on one that exists.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/.exportkey.sec"));
        // Removing the link must not touch the file it names.
        EXPECT_EQ(txmtest::ReadFile("/etc/secret"), "root's secret\n");
    }
}

TEST_F(ShareEnc, RenameRewrapsTheKeyForTheNewName)
{
    txmtest::FixedClock clock(1700000000);
    auto w = Ctx("sec", kPass, ENC_KEY_HASHED);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, w.get()), 0);
    ShareOwner share = Share("sec");
    const auto before = txmtest::SnapshotTree({TERV_SHARE_ENC_KEY_DIR});
    // The context carries the new name and the share record the old one. Here both are "sec", so
    // the key folder must stay as it was.
    auto same = Ctx("sec", "", 0, share.p);
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_RENAME, same.get()), 0);
    EXPECT_EQ(txmtest::SnapshotTree({TERV_SHARE_ENC_KEY_DIR}), before);

    // A rewrap that fails keeps the key file under the name it opens with.
    txmtest::PlaceTool(TERV_SHARE_ENC_REWRAP_PROG, "#!/bin/sh\nexit 1\n");
    // Used again after the working tool is back: a failed rename must leave the context and the
    // record fit for another try.
    auto r = Ctx("docs", "", 0, share.p);
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_RENAME, r.get()), -1);
    EXPECT_EQ(txmtest::SnapshotTree({TERV_SHARE_ENC_KEY_DIR}), before);

    txmtest::PlaceTool(TERV_SHARE_ENC_REWRAP_PROG, kRewrapTool);
    ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_RENAME, r.get()), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/usr/terv/etc/.encrypt/sec"));
    // The backup keeps its old name; only the key file itself moves.
    EXPECT_TRUE(tlibc::ExistsNoFollow("/usr/terv/etc/.encrypt/sec@1700000000"));
    auto v = Ctx("docs", kPass, ENC_KEY_HASHED);
    // Opens only if the wrapping password is now the hash of "docs", so this proves the rewrap and
    // not just the move.
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_VERIFY, v.get()), 0);
}

TEST_F(ShareEnc, RemovalTurnsTheLowerFolderIntoTheShareFolder)
{
    struct Case {
        int action;
        bool fullMountPoint;
        // Only whether it is empty counts; the text is there for the reader.
        const char *aside;  // what "ls -d /volume1/sec_*" finds
    } cases[] = {
        {SHARE_ENC_ACT_REMOVE, false, ""},
        {SHARE_ENC_ACT_REMOVE, true, "set aside"},
        {SHARE_ENC_ACT_REMOVE_PURGE, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        // The pattern also takes the lower folder and any folder that an earlier row set aside.
        txmtest::RunShell("rm -rf /volume1/* " TERV_SHARE_ENC_KEY_DIR);
        txmtest::MakeDirs("/volume1/sec");
        txmtest::WriteFile("/volume1/@sec@/data.bin", "encrypted");
        // A mount point with content cannot simply be replaced by the lower folder:
        // SHARE_ENC_ACT_REMOVE moves it aside, and SHARE_ENC_ACT_REMOVE_PURGE deletes it.
        if (c.fullMountPoint) txmtest::WriteFile("/volume1/sec/stray.txt", "x");
        auto w = Ctx("sec", kPass, ENC_KEY_HASHED);
        ASSERT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, w.get()), 0);

        ShareOwner share = Share("sec");
        auto r = Ctx("sec", "", 0, share.p);
        EXPECT_EQ(TERVShareEncryptionAction(c.action, r.get()), 0) << std::hex << TLIBCErrGet();
        EXPECT_EQ(txmtest::ReadFileOr("/volume1/sec/data.bin", "(none)"), "encrypted");
        EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/sec/stray.txt"));
        EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@sec@"));
        // The backup has to go as well, unlike after a rename.
        EXPECT_EQ(txmtest::RunShell("ls " TERV_SHARE_ENC_KEY_DIR).out, "");
        // Both sides must agree: in the middle row ls finds a folder and the text is not empty, so
        // both are false; in the others both are true.
        EXPECT_EQ(txmtest::RunShell("ls -d /volume1/sec_* 2>/dev/null").out.empty(), c.aside[0] == '\0');
    }
}

// Users may write the top of a USB volume: a link one of them put at the
// lower folder's name, or on the way to a mount point, takes no action to
// root's folder it names.
TEST_F(ShareEnc, ALinkAtTheLowerFolderOrOnTheWayIsNotFollowed)
{
    const std::string top = "/volumeUSB1/usbshare1-1";
    const std::string share = top + "/usec", lower = top + "/@usec@";
    // Being on the same volume matters, because a move to another file system would fail by itself
    // and hide a link that was followed.
    const std::string rootDir = top + "/@rootsonly";  // root's, on the same volume
    txmtest::MountTmpfs(top, 4096);
    txmtest::WriteFile(TERV_SMB_CONF, "[usec]\npath=" + share + "\nencryption=show\n");
    txmtest::WriteFile("/etc/tervinfo.conf", "");
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::function<int()> act;
        int result;
    };
    // The mount must fail, while the removal still returns 0 and just leaves the link's target
    // alone. The last row calls the clean-up directly, with a path whose middle part is the link.
    const Case cases[] = {
        {"mount, a link at the lower folder",
         [&] {
             txmtest::MakeDirs(share);
             ASSERT_EQ(symlink((rootDir + "/usec").c_str(), lower.c_str()), 0);
         },
         [] {
             auto c = Ctx("usec", kPass, ENC_KEY_HASHED);
             return TERVShareEncryptionAction(SHARE_ENC_ACT_MOUNT, c.get());
         },
         -1},
        {"removal, a link at the lower folder",
         [&] {
             txmtest::MakeDirs(share);
             ASSERT_EQ(symlink((rootDir + "/usec").c_str(), lower.c_str()), 0);
         },
         [] {
             ShareOwner s = Share("usec");
             auto c = Ctx("usec", "", 0, s.p);
             return TERVShareEncryptionAction(SHARE_ENC_ACT_REMOVE, c.get());
         },
         0},
        {"lock, a link on the way to a full mount point",
         [&] { ASSERT_EQ(symlink(rootDir.c_str(), (top + "/dir").c_str()), 0); },
         [&] { return ShareEncMountPointClean((top + "/dir/usec").c_str(), "usec"); }, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the links and folders of the row before, so each plant starts from an empty
        // volume.
        txmtest::RunShell("rm -rf " + top + "/* " + top + "/@*");
        txmtest::WriteFile(rootDir + "/usec/secret", "root's");
        // A set mode to compare with at the end, in case an action opens the folder up.
        ASSERT_EQ(chmod(rootDir.c_str(), 0700), 0);
        c.plant();
        EXPECT_EQ(c.act(), c.result);
        // Nothing of root's was shown in the share, moved or opened to all.
        EXPECT_EQ(txmtest::MountedFsType(share), "");
        // Takes down a view that should not be there, so that one failing row does not spoil the
        // next.
        umount(share.c_str());
        struct stat st {};
        // Moving the lower folder's name into place without a look at its type would turn the
        // share path into the link.
        EXPECT_FALSE(lstat(share.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_EQ(txmtest::RunShell("ls -d " + top + "/usec_* 2>/dev/null").out, "");
        ASSERT_EQ(lstat(rootDir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(txmtest::ReadFileOr(rootDir + "/usec/secret", "(none)"), "root's");
    }
}

TEST_F(ShareEnc, LowerFolderPathAndBadCalls)
{
    // The name is set between two "@" in the last part of the path only, so "/volume2/a/b c" gives
    // "/volume2/a/@b c@". A path already filled in is kept, and one without a slash is an error
    // that leaves the field empty.
    struct Case {
        const char *path;
        const char *filled;
        int result;
        const char *encPath;
    } cases[] = {
        {"/volume1/docs", "", 0, "/volume1/@docs@"},
        {"/volume2/a/b c", "", 0, "/volume2/a/@b c@"},
        {"/volume1/docs", "/kept", 0, "/kept"},
        {"docs", "", -1, ""},
    };
    for (const auto &c : cases) {
        // A bare record with just the path is enough for this action. The cast hands it a string
        // literal, so the action must only read the path.
        TERV_SHARE s{};
        s.szPath = const_cast<char *>(c.path);
        auto ctx = Ctx("docs", "", 0, &s);
        snprintf(ctx->szEncPath, sizeof(ctx->szEncPath), "%s", c.filled);
        EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_PATH_GET, ctx.get()), c.result) << c.path;
        EXPECT_STREQ(ctx->szEncPath, c.encPath);
    }
    EXPECT_TRUE(txmtest::SyslogContains("[docs] path error"));

    auto ctx = Ctx("sec", "", 0);
    for (int action : {0, 10}) {
        EXPECT_EQ(TERVShareEncryptionAction(action, ctx.get()), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    }
    EXPECT_TRUE(txmtest::SyslogContains("Unknown action: 10"));
    // An unknown action is turned down before any hook is run.
    EXPECT_TRUE(HookRuns().empty());
    EXPECT_EQ(TERVShareEncryptionAction(SHARE_ENC_ACT_LOCK, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // These actions need the caller's record and do not load one themselves, as mount and lock do.
    for (int action : {SHARE_ENC_ACT_RENAME, SHARE_ENC_ACT_REMOVE, SHARE_ENC_ACT_REMOVE_PURGE}) {
        EXPECT_EQ(TERVShareEncryptionAction(action, ctx.get()), -1) << action;  // no record
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

}  // namespace
