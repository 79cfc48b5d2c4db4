/* What the item handlers take from the agent's settings, handed down by the program
 * once its configuration is loaded and before any thread starts; read only afterwards.
 * Until then the settings' defaults. */
#ifndef NVN_ITEM_SETTINGS_H
#define NVN_ITEM_SETTINGS_H

typedef struct {
	const char *hostname;       /* Hostname, resolved; null when there is none */
	const char *source_ip;      /* SourceIP; null: any */
	int timeout;                /* Timeout, in seconds */
	int enable_remote_commands; /* EnableRemoteCommands */
	int log_remote_commands;    /* LogRemoteCommands */
	int unsafe_user_parameters; /* UnsafeUserParameters */
} item_settings;

extern item_settings item_config;

#endif
