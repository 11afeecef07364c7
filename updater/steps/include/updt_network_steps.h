// Migration steps of the network and network-service settings.
#pragma once

// On a model without PCI wireless, removes the wireless, bridge, DHCP and
// access-point files. Never fails.
int MigrateWifiBridgeConf(void);

// Writes the read-only community line of the SNMP daemon.
int UpdateSnmpdCommunity(void);

// Writes "/etc/hostname" from "/etc/sysconfig/network", sets the host name
// and reloads the system log daemon.
int UpdateHostname(void);

// Creates the guest wireless network's bridge interface and DHCP server
// files on the subnet after the local wireless bridge's. Never fails.
int UpdateGuestNetConf(void);

// Writes the TFTP service definition that the firewall offers.
int UpdateTFTPFirewallService(void);
