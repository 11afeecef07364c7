// A machine as an older build leaves it for the migration: every settings
// file the steps read, with the content a machine in use has. Lay() puts it
// back whole (and takes away what the steps make), so a test can run a step
// on it again and again.
#pragma once

#include <string>
#include <vector>

#include "sched_step_fixture.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace machine {

inline const std::string kInfo = "/etc/tervinfo.conf";
inline const std::string kCrontab = "/etc/crontab";
inline const std::string kLocalBkp = "/etc/tervlocalbkp.conf";
inline const std::string kNetBkp = "/etc/tervnetbkp.conf";
inline const std::string kS3Bkp = "/etc/tervnetbkps3.conf";
inline const std::string kLunBkp = "/usr/terv/etc/lunbkp/lunbkptask.conf";
inline const std::string kTasks = "/usr/terv/etc/scheduled_tasks";
inline const std::string kTaskFile = "/tmp/scheduled_tasks";
inline const std::string kSmartTasks = "/usr/terv/etc/smarttasks.info";
inline const std::string kDdns = "/etc/ddns.conf";
inline const std::string kSms = "/usr/terv/etc/tervsms.conf";
inline const std::string kNtp = "/etc/ntp.conf";
inline const std::string kNtpPool = "/etc/ntp.conf.pool";
inline const std::string kResolv = "/etc/resolv.conf";
inline const std::string kResolvStatic = "/etc/resolv.conf.static";
inline const std::string kResolvUpdate = "/etc/resolv.conf.update";
inline const std::string kScripts = "/etc/sysconfig/network-scripts/";
// Built from kScripts, which must stay defined above it: these variables are initialised in the
// order of their definitions.
inline const std::string kGuestBridge = kScripts + "ifcfg-gbr";
inline const std::string kGuestInfo = "/etc/dhcpd/dhcpd-gbr-gbr.info";
inline const std::string kGuestConf = "/etc/dhcpd/dhcpd-gbr-gbr.conf";

// Tabs split the fields: minute, hour, day of month, month, weekdays, user, command. The names
// after -a and --eq are sections of the backup files that Lay() writes, so the first backup line,
// 1:30 on days 1 to 5, belongs to [weekdays] in kLocalBkp. Renaming a section there without this
// text would leave a schedule with no job.
inline const std::string kCrontabText =
    schedstep::kOtherLine +
    "30\t1\t*\t*\t1,2,3,4,5\troot\t/usr/terv/bin/tervlocalbkp -a \"weekdays\"\n"
    "0\t2-20/6\t*\t*\t*\troot\t/usr/terv/bin/tervnetbkp -a \"hourly\"\n"
    "0\t23\t*\t*\t6\troot\t/usr/terv/bin/tervlunbkp --eq \"lun1\"\n"
    "0\t3\t*\t*\t*\troot\t/usr/terv/bin/smartctl -d ata -t short /dev/sda\n"
    "30\t4\t*\t*\t0,6\troot\t/usr/terv/bin/smartctl -d ata -t long /dev/sdb\n"
    "0\t1\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n"
    "30\t22\t*\t*\t0,6\troot\t/sbin/poweroff\n"
    "0\t4\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.ntp.org\n";

// The files, written anew; what the steps make is removed.
inline void Lay()
{
    // Left in place, these could make a step find its work already done.
    for (const std::string &made : {kTasks, kTaskFile, kResolvUpdate, kGuestConf, std::string("/etc/hostname")}) {
        txmtest::RemoveAll(made);
    }
    // The six percentages all differ, so a value that ends up under another key can be recognised.
    txmtest::WriteFile(kInfo,
                       "hostname=\"TXM\"\n"
                       "dns_mode=\"auto\"\n"
                       "domain_dns=\"192.0.2.53\"\n"
                       "usb_disk_warning_percent=\"1\"\n"
                       "sdcard_warning_percent=\"2\"\n"
                       "esata_disk_warning_percent=\"3\"\n"
                       "usb_partition_warning_percent=\"4\"\n"
                       "sdcard_partition_warning_percent=\"5\"\n"
                       "esata_partition_warning_percent=\"6\"\n"
                       "runsnmpd=\"no\"\n");
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "support_pci_wifi=\"yes\"\nmaxlanport=\"2\"\n");
    txmtest::WriteFile(kCrontab, kCrontabText);
    txmtest::WriteFile(kLocalBkp, "[weekdays]\n\tdest=\"usb\"\n\tbkp_folders=\"/photo:/music\"\n");
    // [manual] has no crontab line, so it covers a job without a schedule beside [hourly], which
    // has one.
    txmtest::WriteFile(kNetBkp, "[hourly]\n\tdest=\"server\"\n\tbkp_folders=\"/docs\"\n[manual]\n\tdest=\"server\"\n");
    txmtest::WriteFile(kS3Bkp, "[cloud]\n\tdest=\"s3\"\n\tschedule_id=\"-1\"\n");
    txmtest::WriteFile(kLunBkp, "[lun1]\n\tlunname=\"lun1\"\n\tdest_type=\"internal\"\n");
    // The times repeat the crontab: sda at 3:0 is its line "0 3" and sdb at 4:30 is its line "30
    // 4".
    txmtest::WriteFile(kSmartTasks, "sda\tquick\t7f\t3:0\nsdb\textend\t41\t4:30\n");
    txmtest::WriteFile(kDdns,
                       "[Tervalon]\n\tprovider=Tervalon\n\tusername=admin@example.com\n\tpasswd=first-pass\n"
                       "[DNSPod.com]\n\tprovider=DNSPod.com\n\tusername=pod@example.com\n\tpasswd=second-pass\n"
                       "[dyndns.org]\n\tprovider=dyndns.org\n\tusername=dyn\n\tpasswd=third-pass\n");
    txmtest::WriteFile(kSms,
                       "[tervsms]\n\tsms_enable=\"yes\"\n\tserver=\"Orange\"\n\tuser=\"orange-user\"\n"
                       "\tpasswd=\"orange-pass\"\n"
                       "[Orange]\n\turl=\"https://sms.orange.example/send\"\n"
                       "[clickatell]\n\turl=\"https://api.clickatell.example/http/sendmsg\"\n");
    // The last line names kNtpPool, so the two files have to be laid together.
    txmtest::WriteFile(kNtp,
                       "driftfile /var/lib/ntp/drift\n"
                       "logfile /var/log/ntp.log\n"
                       "server 0.pool.ntp.org iburst\n"
                       "server 1.pool.ntp.org iburst\n"
                       "fudge 127.127.1.0 stratum 10\n"
                       "includefile /etc/ntp.conf.pool\n");
    txmtest::WriteFile(kNtpPool, "pool pool.ntp.org iburst\n");
    txmtest::WriteFile(kResolv, "nameserver\t192.0.2.1\n");
    // Removed rather than written: the machine starts with no static list, and one left by an
    // earlier run goes too.
    txmtest::RemoveAll(kResolvStatic);
    txmtest::WriteFile(kScripts + "ifcfg-lbr0", "DEVICE=lbr0\nIPADDR=192.168.1.1\nNETMASK=255.255.255.0\n");
    txmtest::WriteFile(kGuestBridge, "DEVICE=gbr\nIPADDR=192.168.2.1\nNETMASK=255.255.255.0\nSTP=on\n");
    txmtest::WriteFile(kGuestInfo, "enable=\"no\"\n");
}

// The daemons and tools the steps reach, standing in; called once.
inline void PlaceTools()
{
    txmtest::PlaceStandIn("/usr/terv/etc/rc.d/S13tervrelayd.sh");
    txmtest::PlaceProcessListing();
}

}  // namespace machine
