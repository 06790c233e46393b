/*
 * Host stand-in for the system property calls of Android's libcutils, with
 * the same signatures and meaning, so that code written for a device builds
 * and runs on a Linux host. On a device the platform's libcutils is used.
 *
 * On the host a property is an environment variable of the same name (for
 * instance `env ro.boot.debug_level=0x4948 program`); property_set changes
 * the calling process's environment.
 */
#ifndef HOST_CUTILS_PROPERTIES_H
#define HOST_CUTILS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/*
 * Copies the value of property key into value, which holds at least
 * PROPERTY_VALUE_MAX bytes, cut to PROPERTY_VALUE_MAX - 1 characters and
 * NUL-terminated. A property that is not set or is empty yields
 * default_value instead (cut the same way), or an empty text when
 * default_value is NULL. Returns the length of the text copied.
 */
int property_get(const char *key, char *value, const char *default_value);

/*
 * Sets property key to value; an empty or NULL value unsets it. Returns 0,
 * or -1 when the key or value is too long or the environment cannot change.
 * Not safe against concurrent property calls of other threads.
 */
int property_set(const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif /* HOST_CUTILS_PROPERTIES_H */
