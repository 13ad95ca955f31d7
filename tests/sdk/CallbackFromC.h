#pragma once

/* The C side of sdk_callback_c_test: the header's C example of passing a read-data callback
 * (on_data, which the test defines), compiled as strict C99. */

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the example's lines, user being the user pointer they pass. */
void SetCallbackFromC(void *user);

#ifdef __cplusplus
}
#endif
