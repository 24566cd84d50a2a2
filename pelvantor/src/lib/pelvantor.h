/* The X11 clipboard helper: reads and writes the CLIPBOARD and PRIMARY selections as
 * UTF-8 text over libxcb, for any thread, without making the caller wait on another
 * X client.
 *
 * The first call of a selection function connects to the display named by $DISPLAY and
 * starts two threads of the library: the worker, which performs reads one at a time in
 * the order they were asked and calls their callbacks, and the server, which answers
 * other clients' requests for the selections this library owns. When the display
 * cannot be reached, a line "Failed to initialize clipboard context: ..." goes to
 * standard error, and this and every later call returns without effect (no callback).
 *
 * Texts longer than PELVANTOR_MAX_TEXT_BYTES are neither read nor offered. */
#ifndef PELVANTOR_H
#define PELVANTOR_H

#ifdef __cplusplus
extern "C" {
#endif

#define PELVANTOR_EXPORT __attribute__((visibility("default")))

/* Largest text, in bytes, that a read returns or a write offers: 16 MiB. */
#define PELVANTOR_MAX_TEXT_BYTES (16u * 1024u * 1024u)

/* Receives a read's result on the library's worker thread, never on the caller's: a
 * receiver bound to a GUI thread must pass the text on. `text` is the selection's bytes
 * plus a NUL, or null when the read failed (no answer within 3 seconds, an answer of a
 * type other than UTF8_STRING, a NUL byte inside the data, a text over the size limit).
 * No owner, or an owner that refuses, gives the empty text. A non-null text belongs to
 * the receiver, which gives it back to release_str() exactly once, on any thread. The
 * callback may call any function of this library. */
typedef void (*pelvantor_text_callback)(char* text, void* user);

/* Queue a read of CLIPBOARD (PRIMARY) and return at once; `callback` is called exactly
 * once later with the text and `user` (never dereferenced here). */
PELVANTOR_EXPORT void get_clipboard(pelvantor_text_callback callback, void* user);
PELVANTOR_EXPORT void get_primary_selection(pelvantor_text_callback callback, void* user);

/* Offer the bytes of `text` (up to its NUL) as UTF8_STRING on CLIPBOARD (PRIMARY) until
 * another client takes the selection or the next write replaces them. Returns once the
 * X server has been asked and the ownership checked; a failed claim is not reported.
 * A null text is ignored. */
PELVANTOR_EXPORT void set_clipboard(const char* text);
PELVANTOR_EXPORT void set_primary_selection(const char* text);

/* Free a text that a callback received; null is ignored. */
PELVANTOR_EXPORT void release_str(char* text);

#ifdef __cplusplus
}
#endif

#endif
