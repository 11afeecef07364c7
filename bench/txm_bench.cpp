// Times the task list, crontab sync, task save and sort, the space map parse
// and write, the group database build and the share database rebuild at
// growing sizes, and a user lookup in a fresh process and after a rebuild,
// each beside a floor measured in the same run: plain stdio
// reading the files the operation reads and writing the bytes it writes
// (the parse beside "xmllint --noout", the rebuild beside "testparm -s" and
// the same database puts; a lookup beside the same lookup again in that
// process). Prints the median of the runs, its ratio to the
// floor and the growth exponent from the size before.
//
// The libraries keep the system's fixed paths: run it only inside the
// sandbox, on the optimised build:
//   build-bench/sandbox/run -- build-bench/bench/txm-bench [--runs N] [--only GROUP] [--max-tasks N]
// GROUP is tasks, spaces, groups, users or shares.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "terv_crontab.h"
#include "terv_group.h"
#include "terv_share_db.h"
#include "terv_space.h"
#include "terv_space_map.h"
#include "terv_user.h"
#include "tervsched.h"
#include "tervschedsetter.h"
#include "tervschedule.h"
#include "tlibc_bdb.h"
#include "tlibc_file_section.h"
#include "tlibc_szhash.h"

// Writes synthetic system files of growing size, times library calls on them and prints one row
// per operation and size. Each group's function builds its own inputs, so a group can run alone;
// it then takes a floor and an operation time, mostly through Median, and hands both to Report.
// Report keeps the rows it has printed, because the growth exponent needs the previous size of the
// same operation. The user lookup also starts this program again with --lookup, and that child
// reads the files its parent has just written. A failed check ends the whole run through Die, so a
// broken operation is not reported as a fast one.
extern char **environ;

namespace {

// Runs per measurement. main keeps it at 1 or more, which Median needs: with no runs it would
// index an empty vector.
int gRuns = 3;

// Being noreturn, it lets callers use a pointer straight after checking it. exit runs no
// destructors of the callers' locals, and the files written so far stay behind.
[[noreturn]] void Die(const std::string &what)
{
    fprintf(stderr, "txm-bench: %s\n", what.c_str());
    exit(1);
}

// Asks for both the variable and a path of the sandbox's own, so a variable left set in an
// ordinary shell is not enough. The stakes are high: the benches overwrite /etc/passwd,
// /etc/shadow and /etc/group.
bool InSandbox()
{
    const char *flag = getenv("TXM_SANDBOX");
    return flag != nullptr && strcmp(flag, "1") == 0 && access("/run/sandbox/syslog", F_OK) == 0;
}

double Seconds(const std::function<void()> &fn)
{
    // The steady clock is not moved when the system time is set, so an interval cannot come out
    // negative.
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the runs; `prepare` runs untimed before each.
double Median(const std::function<void()> &prepare, const std::function<void()> &fn)
{
    std::vector<double> times;
    for (int i = 0; i < gRuns; ++i) {
        // A nullptr passed for `prepare` becomes an empty std::function, which tests false and is
        // skipped.
        if (prepare) prepare();
        times.push_back(Seconds(fn));
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle times: 4 runs give index 2, the third
    // smallest; 3 runs give index 1.
    return times[times.size() / 2];
}

std::string ReadAll(const std::string &path)
{
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) Die("cannot read " + path);
    std::string text;
    char chunk[65536];
    // Appends by count, so NUL bytes in a file are kept and the chunk needs no terminator.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, fp)) > 0;) text.append(chunk, n);
    fclose(fp);
    return text;
}

void WriteAll(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "w");
    // The order matters: fclose comes last because buffered bytes may reach the file only then,
    // and a full disk may show up only in its result. Mode "w" truncates a file that exists, which
    // keeps its inode and its mode.
    if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0) {
        Die("cannot write " + path);
    }
}

void MakeDirs(const std::string &path)
{
    // Makes each parent in turn: for "/tmp/bench" the loop tries "/" and "/tmp", and the call
    // after it makes the full path. Results are ignored because a folder that already exists also
    // fails; a folder really missing shows when a file is written into it.
    for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// Runs a program with its output thrown away; false unless it exits 0.
bool RunQuiet(const std::vector<std::string> &argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    // The pointers lead into the caller's strings, which outlive the spawn. The const_cast only
    // meets the signature of posix_spawn.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    // `pid` is set only on success, which is why rc is tested before waitpid below.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One printed result. `op` also names the series: rows with equal text are taken as the same
// operation at different sizes.
struct Row {
    std::string op;
    long n;
    double seconds;
    double floor;  // 0: none
};

std::vector<Row> gRows;

void Report(const std::string &op, long n, double seconds, double floor)
{
    // The new row goes in first, so the search starts one before the end; otherwise the row would
    // be compared with itself.
    gRows.push_back({op, n, seconds, floor});
    double growth = NAN;
    for (auto it = gRows.rbegin() + 1; it != gRows.rend(); ++it) {
        if (it->op == op) {
            // The slope between two sizes on a log-log scale. From 0.01 s at n=1000 to 0.1 s at
            // n=10000 it is log 10 / log 10 = 1.00, linear; 1 s at the larger size would give
            // 2.00, quadratic. The cast keeps the ratio of the sizes from being an integer
            // division.
            growth = std::log(seconds / it->seconds) / std::log(static_cast<double>(n) / it->n);
            break;
        }
    }
    printf("%-34s %8ld %11.5f s", op.c_str(), n, seconds);
    if (floor > 0) {
        printf(" %11.5f s %9.1f x", floor, seconds / floor);
    } else {
        printf(" %13s %11s", "-", "-");
    }
    // NAN stands for the first size of an operation, which has nothing to be compared with.
    if (std::isnan(growth)) {
        printf("\n");
    } else {
        printf("   n^%.2f\n", growth);
    }
    // Shows the row at once, also when stdout is a pipe or a file and the next measurement takes
    // long.
    fflush(stdout);
}

// ---- tasks ----

const char *const kTaskMaster = "/tmp/bench/scheduled_tasks";
// The crontab without any task lines. RestoreTasks copies it back, and the floors read it as the
// input of a sync.
const char *const kCrontabMaster = "/tmp/bench/crontab";
const std::string kCrontab = "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
                             "17\t*\t*\t*\t*\troot\tcd / && run-parts /etc/cron.hourly\n"
                             "25\t6\t*\t*\t*\troot\ttest -x /usr/sbin/anacron || run-parts /etc/cron.daily\n";

// The task file of n tasks (ids 1 to n) as the backend stores them, through
// the task record's own conversion.
void WriteTasks(long n)
{
    // Removes the old file so that the fopen below makes a new one instead of truncating it.
    unlink(TERVSCHEDULE_TASK_FILE);
    // One record and one hash serve all n tasks, so a field not set again in the loop keeps the
    // value of an earlier task.
    TERV_SCHED_TASK *t = TERVSchedTaskAlloc();
    TLIB_SZHASH *hash = TLIBCSzHashAlloc(4096);
    if (t == nullptr || hash == nullptr) Die("task record");
    FILE *fp = fopen(TERVSCHEDULE_TASK_FILE, "w");
    if (fp == nullptr) Die("task file");
    char text[256];
    for (long i = 1; i <= n; ++i) {
        TERVSchedTaskSetID(t, static_cast<int32_t>(i));
        snprintf(text, sizeof text, "Backup of share%06ld", i);
        TERVSchedTaskSetName(t, text);
        TERVSchedTaskSetApp(t, "TERV.TQS.Backup");
        TERVSchedTaskSetAppName(t, "#backup:task_name#");
        snprintf(text, sizeof text, "--task=%ld --dest=/volume1/backup", i);
        TERVSchedTaskSetAppArgs(t, text);
        TERVSchedTaskSetAction(t, "#backup:run_now#");
        snprintf(text, sizeof text, "/usr/bin/backup --task %ld --log /var/log/backup.log", i);
        TERVSchedTaskSetCmd(t, text);
        // Spreads the start times: task 100 runs at hour 100 % 24 = 4 and minute 100 % 60 = 40.
        TERVSchedTaskSetRunHour(t, static_cast<uint32_t>(i % 24));
        TERVSchedTaskSetRunMin(t, static_cast<uint32_t>(i % 60));
        // Every seventh task (7, 14, ...) gets state 0, the others 1.
        TERVSchedTaskSetState(t, i % 7 != 0);
        if (i % 3 == 0) {
            TERVSchedTaskSetTypeWeekly(t);
            TERVSchedTaskSetWeek(t, "0101010");
        } else if (i % 3 == 1) {
            TERVSchedTaskSetTypeDaily(t);
            TERVSchedTaskSetRepeatHour(t, 3);
            TERVSchedTaskSetLastWorkHour(t, 23);
        } else {
            // The repeat hour is put back to 0 because the daily task just before left 3 in the
            // shared record. The weekly task that follows relies on this too: task 4 sets 3, task
            // 5 sets 0, and task 6 keeps that 0.
            TERVSchedTaskSetTypeMonthly(t);
            TERVSchedTaskSetRepeatHour(t, 0);
        }
        // The id in decimal is the name of the task's section in the file.
        snprintf(text, sizeof text, "%ld", i);
        if (TERVSchedTaskToHash(&hash, t) != 0 || TLIBCSzHashToFile(fp, text, hash, "%s=%s\n") != 0) Die("task");
    }
    fclose(fp);
    TLIBCSzHashFree(hash);
    TERVSchedTaskFree(t);
    // Must follow the fclose above: until then the last tasks may still sit in the stdio buffer
    // and be lacking in the copy.
    WriteAll(kTaskMaster, ReadAll(TERVSCHEDULE_TASK_FILE));
}

// Undoes what a sync or a save did to the two live files, so that each timed run starts from the
// same n tasks and a crontab without their lines.
void RestoreTasks()
{
    WriteAll(TERVSCHEDULE_TASK_FILE, ReadAll(kTaskMaster));
    WriteAll(TERV_CRONTAB_FILE, ReadAll(kCrontabMaster));
}

// The caller owns the list and frees it with TERVSchedTaskListFree. Only a negative result is a
// failure.
TERV_SCHED_TASK *List()
{
    TERV_SCHED_TASK *head = nullptr;
    if (tervschedule_list(&head, nullptr) < 0) Die("list");
    return head;
}

void BenchTasks(long maxTasks)
{
    MakeDirs("/usr/terv/etc");
    MakeDirs("/tmp/bench");
    WriteAll(kCrontabMaster, kCrontab);
    WriteAll(TERV_CRONTAB_FILE, kCrontab);
    // Sizes go up tenfold from 100, so the default limit gives 100, 1000 and 10000; a limit below
    // 100 runs no size at all.
    for (long n = 100; n <= maxTasks; n *= 10) {
        WriteTasks(n);
        const std::string tasks = ReadAll(TERVSCHEDULE_TASK_FILE);
        const double readFloor = Median(nullptr, [] { ReadAll(TERVSCHEDULE_TASK_FILE); });
        const double tasksSeconds = Median(nullptr, [] {
            TERV_SCHED_TASK *head = List();
            TERVSchedTaskListFree(&head);
        });
        Report("list all tasks", n, tasksSeconds, readFloor);

        // An untimed sync, made to learn the exact bytes of the finished crontab, which the two
        // floors below write.
        if (tervschedule_sync() != 0) Die("sync");
        const std::string crontab = ReadAll(TERV_CRONTAB_FILE);
        // Reads the same two inputs and writes the result to a scratch file, which leaves the live
        // crontab alone.
        const double syncFloor = Median(nullptr, [&] {
            ReadAll(TERVSCHEDULE_TASK_FILE);
            ReadAll(kCrontabMaster);
            WriteAll("/tmp/bench/crontab.out", crontab);
        });
        // RestoreTasks runs before each timed sync, so the first does not find the crontab already
        // synced by the call above.
        Report("crontab sync", n, Median(RestoreTasks, [] {
                   if (tervschedule_sync() != 0) Die("sync");
               }),
               syncFloor);

        // One new task: the file grows by one section, the crontab by a line.
        const double saveFloor = Median(nullptr, [&] {
            WriteAll("/tmp/bench/tasks.out", ReadAll(TERVSCHEDULE_TASK_FILE));
            ReadAll(kCrontabMaster);
            WriteAll("/tmp/bench/crontab.out", crontab);
        });
        // Declared outside the lambdas because the untimed step builds the record and the timed
        // step only saves it. Each run frees the last record and makes a new one, so no run saves
        // a record that was saved before.
        TERV_SCHED_TASK *fresh = nullptr;
        Report("save one new task (id -1)", n, Median(
                   [&] {
                       RestoreTasks();
                       TERVSchedTaskFree(fresh);
                       fresh = TERVSchedTaskAlloc();
                       if (fresh == nullptr) Die("task");
                       TERVSchedTaskSetName(fresh, "New backup");
                       TERVSchedTaskSetApp(fresh, "TERV.TQS.Backup");
                       TERVSchedTaskSetAppName(fresh, "#backup:task_name#");
                       TERVSchedTaskSetAction(fresh, "#backup:run_now#");
                       TERVSchedTaskSetCmd(fresh, "/usr/bin/backup --task new");
                   },
                   [&] {
                       if (TERVSchedTaskSave(fresh) != 0) Die("save");
                   }),
               saveFloor);
        TERVSchedTaskFree(fresh);

        // The list comes in reverse file order: the sort by id turns it round.
        TERV_SCHED_TASK *head = nullptr;
        // Takes out the task that the last timed save added, so the list is back to n tasks.
        RestoreTasks();
        Report("sort the listed tasks by id", n, Median(
                   [&] {
                       // Lists again before each run: the list left by the run before is already
                       // sorted and would time a different case.
                       TERVSchedTaskListFree(&head);
                       head = List();
                   },
                   [&] {
                       if (TERVSchedTaskListSort(&head, "id", 1) != 0) Die("sort");
                   }),
               0);
        TERVSchedTaskListFree(&head);
    }
}

// ---- spaces ----

const char *const kSpaceMap = "/tmp/bench/space_mapping.xml";

// Volumes on plain arrays, and every tenth space a storage pool with two
// volumes and an iSCSI target.
void WriteSpaceMap(long n)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n";
    // Holds one piece of the XML at a time. snprintf cuts a piece that does not fit, which would
    // leave broken XML, so a longer template needs a larger buffer or another split.
    char line[512];
    for (long i = 1; i <= n; ++i) {
        // With n=1000 this gives 100 pools and 900 plain arrays. A pool still counts as one space,
        // so the file holds n spaces in all.
        if (i % 10 == 0) {
            snprintf(line, sizeof line,
                     "\t<space path=\"/dev/vg%ld\" reference=\"@storage_pool\" >\n\t\t<device>\n"
                     "\t\t\t<lvm path=\"/dev/vg%ld\" uuid=\"Qp3x-%08ld\" designed_pv_counts=\"1\" status=\"normal\" "
                     "total_size=\"3995837104128\" free_size=\"1024\" pe_size=\"4194304\">\n"
                     "\t\t\t\t<raids>\n",
                     i, i, i);
            xml += line;
            snprintf(line, sizeof line,
                     "\t\t\t\t\t<raid path=\"/dev/md%ld\" uuid=\"a1b2c3d4:%08ld:00000000:00000000\" level=\"raid5\" "
                     "version=\"1.2\">\n\t\t\t\t\t</raid>\n\t\t\t\t</raids>\n\t\t\t</lvm>\n\t\t</device>\n"
                     "\t\t<reference>\n\t\t\t<volumes>\n",
                     i, i);
            xml += line;
            for (int v = 1; v <= 2; ++v) {
                snprintf(line, sizeof line,
                         "\t\t\t\t<volume path=\"/volume%ld%d\" dev_path=\"/dev/vg%ld/volume_%d\">\n"
                         "\t\t\t\t</volume>\n",
                         i, v, i, v);
                xml += line;
            }
            snprintf(line, sizeof line,
                     "\t\t\t</volumes>\n\t\t\t<iscsitrgs>\n"
                     "\t\t\t\t<iscsitrg path=\"iqn.2000-01.com.terv:lun%ld\" dev_path=\"/dev/vg%ld/iscsi_0\">\n"
                     "\t\t\t\t</iscsitrg>\n\t\t\t</iscsitrgs>\n\t\t</reference>\n\t</space>\n",
                     i, i);
            xml += line;
            continue;
        }
        snprintf(line, sizeof line,
                 "\t<space path=\"/dev/md%ld\" reference=\"/volume%ld\" >\n\t\t<device>\n"
                 "\t\t\t<raid path=\"/dev/md%ld\" uuid=\"a1b2c3d4:%08ld:00000000:00000000\" level=\"raid1\" "
                 "version=\"1.2\">\n\t\t\t</raid>\n\t\t</device>\n",
                 i, i, i, i);
        xml += line;
        snprintf(line, sizeof line,
                 "\t\t<reference>\n\t\t\t<volume path=\"/volume%ld\" dev_path=\"/dev/md%ld\">\n"
                 "\t\t\t</volume>\n\t\t</reference>\n\t</space>\n",
                 i, i);
        xml += line;
    }
    xml += "</spaces>\n";
    WriteAll(kSpaceMap, xml);
}

void BenchSpaces()
{
    MakeDirs("/tmp/bench");
    for (long n = 1000; n <= 100000; n *= 10) {
        WriteSpaceMap(n);
        // This floor includes starting the xmllint process, which weighs most at the smallest
        // size.
        const double xmllint = Median(nullptr, [] {
            if (!RunQuiet({"/usr/bin/xmllint", "--noout", kSpaceMap})) Die("xmllint");
        });
        // Carried from the parse to the write: the untimed step frees the list of the run before,
        // and the list of the last run stays for the writer below.
        SPACE_INFO *list = nullptr;
        const double parse = Median([&] { TERVSpaceInfoListFree(list); list = nullptr; },
                                    [&] {
                                        // The parse returns the number of spaces, so comparing it
                                        // with n also catches a parse that stopped early or left
                                        // some out.
                                        if (TERVSpaceMapFileParse(kSpaceMap, &list) != n) Die("parse");
                                    });
        Report("parse the space map (xmllint)", n, parse, xmllint);

        const std::string out = "/tmp/bench/space_mapping.out";
        SPACE_MAP_WRITER writer{nullptr, SPACE_MAP_DETAIL_MAP};
        const double write = Median(nullptr, [&] {
            // Opening and closing are timed because the floor's WriteAll does both as well, and
            // closing pushes out the buffered bytes.
            writer.fp = fopen(out.c_str(), "w");
            if (writer.fp == nullptr || SpaceMapXmlWrite(&writer, list) != 0 || fclose(writer.fp) != 0) Die("write");
        });
        const std::string written = ReadAll(out);
        // The floor writes back the very bytes the writer produced, so both sides write the same
        // amount to the same path.
        Report("write the space map", n, write, Median(nullptr, [&] { WriteAll(out, written); }));
        TERVSpaceInfoListFree(list);
    }
}

// ---- accounts ----

// n users user000001... (and alice), shadow lines to match, and the groups
// root, users and one group of every user, named in upper case.
void WriteAccounts(long users, bool bigGroup)
{
    MakeDirs("/usr/terv/etc/private");
    std::string passwd = "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n"
                         "alice:x:1001:100:Alice:/home/alice:/bin/sh\n";
    std::string shadow = "root:*:20000:0:99999:7:::\nnobody:*:20000:0:99999:7:::\nalice:*:20000::::::\n";
    std::string members;
    char line[256];
    for (long i = 1; i <= users; ++i) {
        snprintf(line, sizeof line, "user%06ld:x:%ld:100::/home/user%06ld:/bin/sh\n", i, 2000 + i, i);
        passwd += line;
        snprintf(line, sizeof line, "user%06ld:*:20000::::::\n", i);
        shadow += line;
        // A comma goes before each name but the first: "USER000001,USER000002". At 11 bytes a
        // member, 100000 users make one group line of about 1.1 MB.
        snprintf(line, sizeof line, "%sUSER%06ld", members.empty() ? "" : ",", i);
        members += line;
    }
    WriteAll("/etc/passwd", passwd);
    WriteAll("/etc/shadow", shadow);
    // WriteAll creates a file with the mode the umask leaves, so the narrower mode is set
    // afterwards.
    chmod("/etc/shadow", 0640);
    WriteAll("/etc/tervuser.conf", "");
    WriteAll("/usr/terv/etc/private/smbpasswd", "");
    WriteAll("/etc/tervappprivilege.conf", "");
    // Only the group bench asks for the group of every user; the others keep /etc/group at three
    // short lines, so its size does not enter their times.
    WriteAll("/etc/group", "root:x:0:\nusers:x:100:alice\nadministrators:x:101:root,alice\n" +
                               (bigGroup ? "everyone:x:1000:" + members + "\n" : std::string()));
    WriteAll("/etc/group_desc", "users:All users\n");
    // The user database is built before the timing.
    TERV_USER_DB *db = TERVUserDBOpenChecked();
    if (db == nullptr) Die("user database");
    TERVUserDBClose(db);
}

void BenchGroups()
{
    for (long n = 1000; n <= 100000; n *= 10) {
        WriteAccounts(n, true);
        // The copy goes to a scratch path, so the /etc/group the rebuild reads stays as written.
        const double floor = Median(nullptr, [] {
            const std::string group = ReadAll("/etc/group");
            WriteAll("/tmp/group.out", group);
        });
        Report("group database, one group of n", n, Median(nullptr, [] {
                   if (TERVGroupDBRebuild() != 0) Die("group database");
               }),
               floor);
    }
}

// A user who stands in the middle of the files.
const char *const kLookedUp = "user000500";

// One lookup with the freeing of its result, in seconds. The name exists at every size, since the
// smallest has users 1 to 1000.
double LookupSeconds()
{
    return Seconds([] {
        TERV_USER *user = nullptr;
        if (TERVUserGet(kLookedUp, &user) != 0) Die("user lookup");
        TERVUserFree(user);
    });
}

// In a process of its own (this program again): the first lookup's time
// and the second's, in microseconds.
void LookupInNewProcess(double *first, double *second)
{
    char self[4096];
    // readlink adds no NUL, hence the byte kept free and the terminator set below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) Die("readlink");
    self[n] = '\0';
    int out[2];
    if (pipe(out) != 0) Die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the write end of the pipe, which is how the two times come back.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *args[] = {self, const_cast<char *>("--lookup"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, &actions, nullptr, args, environ) != 0) Die("spawn");
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end before reading; otherwise a child that died without
    // output would leave the read waiting for ever.
    close(out[1]);
    char text[128] = {};
    // One read is enough: the child's short line is buffered and goes out in one write when it
    // exits. The zeroed buffer, read one byte short, stays terminated for sscanf.
    const ssize_t got = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's exit status is not looked at; success means that two numbers arrived. They are
    // in seconds, as LookupSeconds returns them.
    if (got <= 0 || sscanf(text, "%lf %lf", first, second) != 2) Die("lookup in a new process");
}

void BenchUsers()
{
    for (long n = 1000; n <= 100000; n *= 10) {
        WriteAccounts(n, false);
        std::vector<double> firsts;
        std::vector<double> seconds;
        // At least 5 processes whatever --runs says, because each gives just one sample of a very
        // short operation.
        for (int i = 0; i < std::max(gRuns, 5); ++i) {
            double first = 0;
            double second = 0;
            LookupInNewProcess(&first, &second);
            firsts.push_back(first);
            seconds.push_back(second);
        }
        std::sort(firsts.begin(), firsts.end());
        std::sort(seconds.begin(), seconds.end());
        // The floor is the second lookup in the same process, so the ratio shows what the first
        // one pays for a cold start. The two medians are taken separately and may come from
        // different processes.
        Report("user lookup, new process", n, firsts[firsts.size() / 2], seconds[seconds.size() / 2]);
        // A rebuild makes every file anew: the next lookup opens new files.
        time_t stamp = time(nullptr);
        const double again = Median(nullptr, [] { LookupSeconds(); });
        const double afterRebuild = Median(
            [&stamp] {
                // Moves the stamp on by a second each run, so /etc/passwd gets a modification time
                // no earlier run used, even when runs fall within one second. Braced initialisers
                // are evaluated left to right, so both times take the increased value.
                struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
                utimensat(AT_FDCWD, "/etc/passwd", times, 0);
                TERV_USER_DB *db = TERVUserDBOpenChecked();
                if (db == nullptr) Die("user database");
                TERVUserDBClose(db);
            },
            [] { LookupSeconds(); });
        Report("user lookup after a rebuild", n, afterRebuild, again);
    }
}

// The [global] and [homes] sections come on top of the n shares. The users and groups named in the
// lists are ones WriteAccounts creates.
void WriteSmbConf(long shares)
{
    std::string conf = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n\tserver string=TXM\n"
                       "[homes]\n\tcomment=Home directories\n\tbrowseable=no\n";
    char section[512];
    for (long i = 1; i <= shares; ++i) {
        snprintf(section, sizeof section,
                 "[share%06ld]\n\tcomment=Share %ld\n\tpath=/volume1/share%06ld\n\tbrowseable=yes\n"
                 "\tguest ok=no\n\twriteable=yes\n\twrite list=@administrators,alice\n\tread list=@users\n"
                 "\tinvalid users=\n\tfileindex=no\n",
                 i, i, i);
        conf += section;
    }
    WriteAll(TERV_SMB_CONF, conf);
}

// The records of the built database put into a fresh file, the floor's puts.
double Puts()
{
    TLIB_BDB *built = TLIBCBdbOpen(TERV_SHARE_DB_PATH, O_RDONLY, 0);
    if (built == nullptr) Die("share database");
    std::vector<std::pair<std::string, std::string>> records;
    TLIBCBdbCursorSetType(built, TLIBC_BDB_CURSOR_FIRST);
    void *key = nullptr, *data = nullptr;
    size_t cbKey = 0, cbData = 0;
    // The last argument 0 keeps the "#" meta records in, so the floor puts as many records as the
    // database holds.
    while (TLIBCBdbCursorGet(built, &key, &cbKey, &data, &cbData, 0) == 0) {
        // Copies the record out, since the next get reuses the same two buffers.
        records.emplace_back(std::string(static_cast<char *>(key), cbKey),
                             std::string(static_cast<char *>(data), cbData));
        // The cursor does not move on by itself: without this step the loop would read the first
        // record for ever.
        TLIBCBdbCursorSetType(built, TLIBC_BDB_CURSOR_NEXT);
    }
    TLIBCBdbDataFree(key);
    TLIBCBdbDataFree(data);
    TLIBCBdbClose(built);
    // Removing the file before each run makes every put go into an empty database.
    return Median([] { unlink("/tmp/bench/puts.db"); },
                  [&] {
                      TLIB_BDB *db = TLIBCBdbOpen("/tmp/bench/puts.db", O_RDWR | O_CREAT, 0);
                      if (db == nullptr) Die("puts");
                      for (const auto &[k, v] : records) TLIBCBdbSet(db, k.data(), k.size(), v.data(), v.size());
                      // Closing is timed too, because it writes out the pages still held in
                      // memory.
                      TLIBCBdbClose(db);
                  });
}

void BenchShares()
{
    MakeDirs("/tmp/bench");
    // testparm fails without Samba's folders.
    for (const char *dir : {"/run/samba", "/var/lib/samba", "/var/cache/samba"}) MakeDirs(dir);
    WriteAccounts(10, false);
    // Opened once so that the group database is built before the timing. It has to follow
    // WriteAccounts, which writes the files it is built from.
    TERV_GROUP_DB *groups = TERVGroupDBOpenChecked();
    if (groups == nullptr) Die("group database");
    TERVGroupDBClose(groups);
    for (long n = 100; n <= 10000; n *= 10) {
        WriteSmbConf(n);
        const double rebuild = Median(nullptr, [] {
            if (TERVShareDBRebuild() != 0) Die("share database");
        });
        const double testparm = Median(nullptr, [] {
            if (!RunQuiet({"/usr/bin/testparm", "-s", TERV_SMB_CONF})) Die("testparm");
        });
        // Puts reads the database the timed rebuild has left, so it can only run after it. The
        // floor adds two medians: parsing the configuration with testparm and storing the records.
        Report("share database from smb.conf", n, rebuild, testparm + Puts());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes before everything else, the --lookup child included, because the code below works on
    // the system's own paths.
    if (!InSandbox()) Die("run me inside the sandbox: build-*/sandbox/run -- " + std::string(argv[0]));
    if (argc == 2 && strcmp(argv[1], "--lookup") == 0) {
        // The users row's new process.
        const double first = LookupSeconds();
        // The first time is taken in a statement of its own: the order in which function arguments
        // are evaluated is not fixed, so two calls here could swap. Nothing else may be printed,
        // as the parent reads this line.
        printf("%.9f %.9f\n", first, LookupSeconds());
        return 0;
    }
    std::string only;
    long maxTasks = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--runs") {
            // atoi gives 0 for text that is not a number, and max turns that into one run.
            gRuns = std::max(1, atoi(argv[i + 1]));
        } else if (opt == "--only") {
            only = argv[i + 1];
        } else if (opt == "--max-tasks") {
            maxTasks = atol(argv[i + 1]);
        } else {
            Die("unknown option " + opt);
        }
    }
    // Fixes the time zone, so local times do not depend on the machine. Processes started later
    // inherit it.
    setenv("TZ", "UTC", 1);
    printf("%-34s %8s %13s %13s %11s   %s\n", "operation", "n", "median", "floor", "ratio", "growth");
    // An empty `only` runs every group in this order; a name that matches none prints just the
    // header.
    if (only.empty() || only == "tasks") BenchTasks(maxTasks);
    if (only.empty() || only == "spaces") BenchSpaces();
    if (only.empty() || only == "groups") BenchGroups();
    if (only.empty() || only == "users") BenchUsers();
    if (only.empty() || only == "shares") BenchShares();
    return 0;
}
