// Windows domain membership: Samba's domain settings, the advanced file
// service settings, the join state, and the steps that drive the Samba and
// Kerberos tools.
#pragma once

#include <cstddef>

struct TLIB_BDB;
struct TLIB_SZLIST;

#define TERV_SMB_CONF "/usr/terv/etc/smb.conf"
#define TERV_SMBINFO_CONF "/usr/terv/etc/smbinfo.conf"
#define TERV_WIN_STATE_FILE "/var/log/winlock.state"

// A join or leave request; callers zero it before filling it.
struct TERV_WIN_JOIN_INFO {
    int type;              // 0 leave and set the workgroup; else join (1 also rebuilds the domain lists)
    int keepService;       // nonzero: the file service is neither stopped nor started
    char *szDomain;        // domain (join) or workgroup (leave)
    char *szUser;          // account of the join; may be empty for a leave
    char *szPassword;      // its password; may be empty for a leave
    char szDCList[128];    // "addr[:port],...", "*" asks for discovery; empty for none
    char szKDCList[8196];  // filled by an ADS join from the LDAP lookup
    char szRealm[256];
    char szNetBIOSDomain[128];
};

// The advanced Windows file service settings of smbinfo.conf.
struct TERV_WIN_ADV_CONF {
    int followSymlinks;
    int wideLinks;             // also "allow insecure widelinks"
    int msdfsRoot;
    int logLevel;
    int enableVetoFiles;
    char szVetoFiles[1024];
    int serverSigning;
    int dirSort;               // "vfs objects" is "dirsort"
    int nt4Enum;
    int resetOnZeroVC;
    int advancedDomainOption;
    int winbindExpandGroups;   // 1..99
    char szRegisterNIC[1024];  // comma-separated interface names
};

// Groups of settings TERVWinSetAdvConf writes.
enum : int {
    TERV_WIN_ADV_FILE_SERVICE = 1,
    TERV_WIN_ADV_DOMAIN = 2,
    TERV_WIN_ADV_ALL = 3,
};

// The domain name ("realm" for security "ads", else "workgroup") into the
// zeroed buffer, whether the system is in a domain ("ads" or "domain"), and
// when asked whether the file service is enabled. 0, or -1.
int WINIQuery1(char *szBuf, int cbBuf, int *pIsDomain, int *pIsRunning);
// 1 when the first "security" of smb.conf is exactly "ads", else 0.
int TERVWinIsSecurityADS();
// The first "workgroup" of smb.conf (empty when there is none): 0; -1 when
// smb.conf cannot be read.
int TERVWinWorkgroupGet(char *szBuf, int cbBuf);
// Rewrites the domain keys of smb.conf's [global] for a join (ADS or NT4,
// with LDAP signing when sign is 1) or, for a request of type 0, a leave.
// 0, or -1.
int ErrWINISmbConfModify1(const TERV_WIN_JOIN_INFO *pInfo, int ads, int sign);

int TERVWinGetAdvConf(TERV_WIN_ADV_CONF *pConf);
int TERVWinSetAdvConf(TERV_WIN_ADV_CONF conf, int groups);
// Keeps in the list only names of logical interfaces. The number left, or -1.
int TERVWinCheckNIC(TLIB_SZLIST *pList);
// 1 when "runsamba" of the settings is "yes" in any case, else 0.
int TERVWinIsSambaRunning();
// Sets "domainjoined"; on joining also the domain's administrator groups.
// 0, or -1.
int TERVWinDomainJoinedSet(int joined);
// Records a step's progress in the join state file; the first error of a
// join stays recorded. 0, or -1.
int TERVWinState1Set(const char *szKey, const char *szValue);

// Tool steps of a join. The request is the join's working copy.

// Joins through the Samba tool (ADS, or NT4 when ads is 0), retrying an ADS
// join at the listed DCs from the last. 0, or -1.
int WINICheckAndJoinDomain(TERV_WIN_JOIN_INFO *pInfo, int ads, int sign);
// Writes "/etc/krb5.conf" and logs in with the Kerberos tool, a second time
// without KDC discovery when the first try with the DC list fails. 0, or -1.
int WINIDoKrb5Login(TERV_WIN_JOIN_INFO *pInfo, int withAddresses);
// 1, or -1.
int TERVWinCreateKrb5Conf(const TERV_WIN_JOIN_INFO *pInfo, int withAddresses, int firstAttempt);
// The domain's NetBIOS name from the first of the listed addresses that
// names it, also written to "workgroup". 0, or -1.
int WINIWorkgroup(char *szBuf, int cbBuf, const char *szTargets);
// The name "workgroup" holds. 0, or -1.
int WINIReadADSWorkgroup(char *szBuf, int cbBuf);
// 1 when the LDAP servers of the realm were written to "kdc_ip", else 0.
int TERVWinISearchLDAP(const char *szRealm);
// The "kdc_ip" lines joined with ",": 1, or -1.
int TERVWinIGetKDCIP(char *szBuf, int cbBuf);
// 0 when one listed address answered the "ads info" request, else -1.
int WINIAdsInfoGet(const char *szAddrList);
// The NAS NetBIOS name into a buffer of at least 64 bytes. 0, or -1.
int WINIHostNameGet(char *szBuf, int cbBuf);
// 1 when the NAS NetBIOS name equals the name in any case, else 0.
int WINIIsHostNameDCName(const char *szName);

// Joins the domain or, for type 0, leaves it for the workgroup named in
// szDomain. 0, or -1 with the reason in the join state file.
int TERVWinJoin1(const TERV_WIN_JOIN_INFO *pInfo);

// The domain's identity and what the NAS knows of its domain.

// A key of "domain_info": its length + 1, 0 when absent, or -1.
int TERVWinDomainInfoGet(const char *szKey, char *szValue, int cbValue);
// Sets a key of "domain_info" to the formatted value. 0, or -1.
int TERVWinDomainInfoSet(const char *szKey, const char *szValueFmt, ...) __attribute__((format(printf, 2, 3)));
// 1 with the recorded DC in szDC when it was recorded at most 30 seconds ago
// (or without a time); 0 when none is recorded or it is older; -1.
int TERVWinDomainInfoDCGet(const char *szServerKey, const char *szTimeKey, char *szDC, int cbDC);

// 1 with the joined domain's SID, 0 outside a domain or with the file
// service off, -1 on failure.
int TERVWinDomSidGet(char *szBuf, size_t cbBuf);

// The account name of a SID. 0, or -1.
int TERVDomainNameGetBySid(const char *szSid, char *szBuf, size_t cbBuf);

// The PDC address of "pdc_ip" into a buffer of at least 16 bytes: 1, or -1.
int TERVWinGetPDCIP(char *szIP);

// The account winbind authenticates with: 0, or -1 (also when none is
// stored). The password stays in the caller's buffer only.
int TERVWinGetAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser, char *szPass, int cbPass);
// Stores that account; the password reaches the tool on standard input.
void TERVWinSetAuthUser(const char *szDomain, const char *szUser, const char *szPassword);

// 1 when the name is the smb.conf workgroup in any case, else 0.
int TERVWinIsLocalDomain(const char *szDomain);
// A trusted domain's NetBIOS name by its FQDN, and its FQDN by its NetBIOS
// name. 0, or -1.
int TERVWinTrustDomainNameGet(const char *szFQDN, char *szDomain, int cbDomain);
int TERVWinTrustDomainFQDNGet(const char *szDomain, char *szFQDN, int cbFQDN);
// Rewrites "domain_list" with the local domain and the trusted domains that
// pass the authentication test. 0, or -1.
int TERVWinTrustDomainListBuild();
// Appends the names of "domain_list" (built first when missing). 0, or -1.
int TERVWinTrustDomainListGet(TLIB_SZLIST **pListTrust);
int TERVWinIsTrustDomainEnabled();
int TERVWinTrustDomainEnableSet(int enable);

// The domain user and group lists and their databases.

enum : int {
    TERV_WIN_DOMAIN_USER = 0,
    TERV_WIN_DOMAIN_GROUP = 1,
};

// Starts the background rebuild of one kind's lists for the domain (null:
// every listed domain). 0 when started or when one of that kind runs,
// negative on failure.
int TERVWinGetDomainUGEx(int type, const char *szDomain);
// The rebuild itself, for the listed domains. 0, or -1.
int TERVWinGetDomainUG(int type, TLIB_SZLIST **pListDomain);
// 1 when the path is missing, unlinked, or modified more than 300 seconds
// ago (or in the future), else 0.
int TERVWinDomainListIsStale(const char *szPath);
// Rebuilds the kind's SQLite database from the list files. 0, or -1.
int TERVWinBuildDomainDB(int type);

struct sqlite3;
// Looks "DOMAIN\account" up in an open domain user or group database
// without regard to case: 1 with the name as stored, 0 when absent, -1 on
// bad arguments.
int TERVWinDBCheckDomainUserExist(sqlite3 *pDomainDb, const char *szName, char *szRealName, int cbRealName);

// 1 when the database's expiry record is missing or more than 300 seconds
// old, else 0.
int TERVWinBdbIsNeedToRebuild(TLIB_BDB *pDb);
// The expiry record's value, allocated for the caller. 0, or -1.
int TERVWinBdbExpireTimeGet(TLIB_BDB *pDb, void **ppData);
