/* Host system properties, kept in the process environment. */
#include <cutils/properties.h>

#include <stdlib.h>
#include <string.h>

static int copy_value(char *value, const char *text) {
    /* Bounded to 91 characters, which leaves the last of the 92 bytes for the terminator. */
    size_t length = strnlen(text, PROPERTY_VALUE_MAX - 1);
    memcpy(value, text, length);
    value[length] = '\0';
    return (int)length;
}

int property_get(const char *key, char *value, const char *default_value) {
    const char *text = getenv(key);
    /* A variable set to an empty text counts as not set. */
    if (text == NULL || text[0] == '\0') text = default_value != NULL ? default_value : "";
    return copy_value(value, text);
}

int property_set(const char *key, const char *value) {
    if (strlen(key) >= PROPERTY_KEY_MAX) return -1;
    if (value == NULL || value[0] == '\0') return unsetenv(key);
    /* Too long a value is refused here, whereas property_get cuts one that came from the
       environment. */
    if (strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    return setenv(key, value, 1);
}
