// The PPPoE link: the switch, its account in the PPP daemon's files, and
// whether the link runs.
#pragma once

#define TERV_PPPOE_CONF_FILE "/etc/ppp/pppoe.conf"
#define TERV_PPPOE_SECRETS_FILE "/etc/ppp/pap-secrets"

struct TERV_PPPOE_CONF {
    char eth[16];        // network interface of the link
    char user[256];      // account name
    char password[32];   // only ever written to the secrets file
};

// 1 on, 0 off. 0, 19 (the link's start tool ended with 19), or -1; on a
// failure "pppoe_enable" goes back to what it was.
int TERVServicePPPoEEnable(int on);
// Writes the interface and account to "/etc/ppp/pppoe.conf" and the account
// with its password to "/etc/ppp/pap-secrets" (mode 0600). An account or
// password holding a line break is refused before anything is written.
int TERVServicePPPoESet(const TERV_PPPOE_CONF *pConf);
int TERVServicePPPoEGet(TERV_PPPOE_CONF *pConf);
// 1 when the link is enabled and "adsl-connect" runs, 0 when not, -1 on
// failure. A disabled link that still runs is stopped; with repair an
// enabled link that does not run is marked disabled.
int TERVServicePPPoEIsConnected(int repair);
int TERVServicePPPoECheck();
