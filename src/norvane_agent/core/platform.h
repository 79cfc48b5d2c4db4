/* Process-wide platform settings the agent makes before anything else. */
#ifndef NVN_AGENT_PLATFORM_H
#define NVN_AGENT_PLATFORM_H

/* Critical errors (a drive without a disk and the like) are returned to the caller
 * instead of being shown in a message box that nobody at a service can answer. */
void suppress_error_dialogs(void);

#endif
