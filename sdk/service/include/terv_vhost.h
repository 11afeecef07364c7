// The web server's user-defined virtual hosts: their ports, names and
// document roots, read from the web server's own configuration files.
#pragma once

#include <cstdint>

#define TERV_VHOST_FILE "/usr/terv/etc/httpd-vhost.conf-user"
#define TERV_VHOST_SSL_FILE "/usr/terv/etc/httpd-ssl-vhost.conf-user"

// One virtual host; every node and its texts belong to the list.
struct TERV_VHOST_INFO {
    int32_t ssl;          // 0 from the plain file, 1 from the TLS file
    int32_t port;         // of its "<VirtualHost" line
    char *server_name;    // its ServerName up to the last ":"
    char *document_root;  // the last path component of its DocumentRoot
    TERV_VHOST_INFO *next;
};

// The leading numbers of the file's "Listen" values into the array. The
// number read (0 when the file cannot be opened), or -1 (bad arguments, a
// failed trim, more "Listen" lines than the array holds).
int TERVVHostPortGet(const char *szPath, int *pPorts, int nPorts);

// The hosts of the plain file followed by those of the TLS file, each with
// a name and a root and without a "*" name. Their number, or -1 when either
// file cannot be read or is malformed.
int TERVVHostInfoGet(TERV_VHOST_INFO **ppList);
void TERVVHostInfoListFree(TERV_VHOST_INFO *pList);
