#pragma once

/*
 * The Ostrek sensor SDK's flat interface. A handle is an opaque value naming
 * one connection, never reused; every per-connection function answers -1000
 * for a handle that is null, unknown or disconnected.
 *
 * First steps. Connect (a sensor serves TCP port 32001), wait until
 * Ostrek_GetConnectStatus answers status 3, then drive the sensor with texts
 * written by Ostrek_WriteData, each ending in a carriage return:
 *   "SetAcquisitionLineTime=500\r"   the line time in microseconds (one
 *                                    profile per line time)
 *   "SetAcquisitionStart\r"          the sensor starts sending profiles
 *   "SetAcquisitionStop\r"           it stops
 * Read the profiles with Ostrek_GetXZIExtended (or images, range images) and
 * end with Ostrek_Disconnect. Apart from the SDK's own commands (below, at
 * Ostrek_WriteData), every text goes to the sensor as it is, unchecked: the
 * SDK neither knows nor checks the sensor's commands, and Ostrek_WriteData
 * answers the length it sent, not whether the sensor took the command. What
 * the sensor's settings are now, read with Ostrek_ReadData.
 *
 * Received data. Each connection's transport thread assembles the sensor's
 * containers and stores every whole one in the connection's FIFO, whether or
 * not a read-data callback is set; the reads take them from there, oldest
 * first. A FIFO that is full (every entry unread: the application reads
 * slower than the sensor sends) drops each new container until a read or
 * Ostrek_ResetDllFiFo makes room; the unread ones stay as they were, and the
 * picture counter of the profiles read shows the gap. Ostrek_GetDllFiFoState
 * shows the fill level; the size is the library setting "SetDllFiFoSize="
 * (bytes, Ostrek_WriteData with a null handle, for later connections).
 *
 * The SDK's log. Off by default. The library reads its settings from
 * "log_config.txt" in the folder "tarvik/povix3d_sdk" under the temporary
 * directory (TMPDIR, else /tmp), at load and at each connect, and writes that
 * file, with the log off, when it is missing. "activate_log=1" turns the log
 * on; "sink_type=" lists the outputs: 0 standard error, 1 a file
 * "Povix3dLog_<sensor address, dots as _>.txt" in the folder of "file_path="
 * (default the same folder), 2 also a dump of every received byte beside it.
 */

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define OSTREK_API __attribute__((visibility("default")))

#define OSTREK_INVALIDHANDLE (-1000)
#define OSTREK_READDATASMALLBUFFER (-1)
#define OSTREK_READDATANOTSUPPORTEDMODE (-2)
#define OSTREK_READDATAFEATURENOTDEFINED (-3)
#define OSTREK_READDATANOSCAN (-4)
#define OSTREK_READDATAFAILED (-5)

#ifdef __cplusplus
extern "C" {
#endif

/// A new TCP connection to ip:port (returned before the link is up), or null.
/// ip must be a dotted-decimal IPv4 address ("192.168.0.5") and port a
/// decimal number 1 to 65535; anything else (a host name, "127.1", "70000")
/// is refused with null, never connected somewhere else.
OSTREK_API void *Ostrek_Connect(char *ip, char *port, int timeoutMs);
/// A TCP connection whose handle is not handed out; it delivers data only
/// through the read-data callback and ends when the library unloads.
OSTREK_API void Ostrek_ConnectEx(void *reserved, char *ip, char *port, int timeoutMs);
/// Null after a disconnect (and for null); the handle itself when it is unknown.
/// Returns promptly, whatever the sensor does and also while other threads
/// wait in a read on the handle: they wake at once and answer -1000 (profile,
/// image and range-image reads) or their failure code (property, info and
/// echo-mode writes, which wait for a reply; a write waiting for a sensor
/// that stopped reading answers -1). From its start every call on the handle
/// answers -1000 at once, also one from a read-data callback. On a link that
/// is up the sensor gets every command written before: the connection ends
/// its stream after them, and the library, off the caller's path, takes what
/// the sensor still sends until the sensor has closed its side, at most one
/// second. A read-data callback running when it starts runs to its end
/// before it returns, and none runs afterwards; a wait the callback makes
/// meanwhile (a read or a reply on any handle, a write to a sensor that
/// stopped reading) ends at once, with -1000 for a read, so the disconnect is
/// not held up by it. Called from a read-data callback (a connection's
/// transport thread) on a connection that runs the read-data callback, which
/// may be the caller's own or waiting for it, it is refused: the handle comes
/// back and the connection stays. Every call on the handle afterwards answers
/// -1000, for as long as the process runs: a handle is never handed out twice.
/// The library's unload (dlclose) and the process's exit end every connection
/// still open the same way (calls waiting on it answer as above, also those
/// waiting for another call on the handle, and a read-data callback running
/// then is waited for, as here: its code returns into the library) before
/// anything is freed. Every SDK call in progress then (a flat function, a
/// facade or object interface method) returns promptly, and the end returns,
/// so dlclose unmaps the library, only once all of them have: it waits at
/// most one second for them (for a read-data callback, as long as it runs).
/// A call that has not returned by then keeps its connection as it is; at an
/// unload it would go on in unmapped code, as would a call made while dlclose
/// runs (which answers -1000): an application calls no function of a library
/// that it is unloading. In a process forked from the one
/// that connected, a call on one of that process's handles never waits for
/// anything of that process's: it answers -1000 at once, and a disconnect
/// lets go of the fork's copy only (null), leaving the connection to the
/// process that made it, as the fork's exit does.
OSTREK_API void *Ostrek_Disconnect(void *handle);
/// 0 with *status 0 (not ready) or 3 (ready); -1000 (status 0 unless handle is null).
/// Ready: the link is up and the sensor's linearisation table has arrived. A
/// write that answered -1 because the sensor took nothing, or because the
/// link broke (reset, broken pipe), has ended the link before it answered:
/// the status is 0 from then on.
/// After a link loss the status is 0 for at least one second, also when the
/// transport has reconnected meanwhile (it pauses 100 ms before the first
/// attempt, longer after repeated losses), so a caller that looks every
/// 500 ms always sees the loss. A sensor comes back from a loss stopped.
OSTREK_API int Ostrek_GetConnectStatus(void *handle, int *status);
/// Copies the next received container (cut to bufferSize) without waiting;
/// -1 when none is available.
OSTREK_API int Ostrek_GetRawData(void *handle, unsigned char *buffer, int bufferSize, int reserved);
/// Empties the connection's container FIFO (the unread containers are given
/// up); 0. Until the next profile or image read, a live Ostrek_ReadData
/// answers -4.
OSTREK_API int Ostrek_ResetDllFiFo(void *handle);
/// The FIFO's fill level in whole percent of the library's FIFO size setting:
/// near 100 the FIFO is about to drop new containers (see the top of this file).
OSTREK_API int Ostrek_GetDllFiFoState(void *handle);
/// Copies "1.15.0 x64" and returns 10; -1 when the buffer holds less than 11 bytes.
OSTREK_API int Ostrek_GetVersion(unsigned char *buffer, int bufferSize);
/// The callback, a function void callback(void *user, char *data, int length),
/// that connections made from now on call, on their transport thread, with
/// every block of bytes received from the sensor as it came off the socket
/// (a TCP read of up to 65535 bytes, or one UDP datagram): raw
/// protocol bytes, not cut at container borders; data is valid only during
/// the call. user is passed back as given. The FIFO fills all the same (the
/// block has gone to it before the call), so profile reads work beside the
/// callback. The connections the library makes for its GenTL devices never
/// call it. Null: no callback.
/// It may call the SDK; on a connection being disconnected every call
/// answers -1000 at once, and Ostrek_Disconnect from it of a connection that
/// runs the callback is refused (the library's own connections close). A
/// call that waits for a reply of the callback's own connection (Ostrek_GetInfo
/// "xml", "sync" and the settings, a live or refreshing Ostrek_ReadData, an
/// echo-mode write) answers its failure code at once: the reply arrives on
/// the thread that runs the callback, after it.
OSTREK_API void Ostrek_SetReadDataCallback(void *user, void *callback);
/// The caller's buffer holds length bytes and need not end in a NUL: no byte
/// beyond them is read. The text is those bytes up to the first NUL among
/// them (all of them without one); the SDK looks for its own commands in the
/// text only, one per call, so bytes after such a NUL are never taken for one.
/// With a handle: send a command (length; -1 not sent, also when the sensor
/// takes no byte of it for 5 s or the link broke as it was sent: the link
/// then counts as lost before the -1, as when it drops, and reconnects; -1
/// also for a negative length; -2 null text or, in
/// echo mode, no sync container within 1000 ms; -1000): all length bytes go
/// to the sensor, a NUL among them and what follows it included. Or handle
/// one of the SDK's own commands, found in the text: a switch, whose whole
/// text is the command ("SetSortingX=1", with or without a carriage return),
/// or a setting with a value, recognised by the name before its "=" (text
/// length, never more than length; -2 value missing, empty, blank or not a
/// number; -3 value out of bounds; nothing changes on either). With a null
/// handle: a library-wide setting named in the text, its value read from the
/// text alone (text length, never more than length; -1 null text, a negative
/// length, or a value missing, empty, blank or not a number; -1000 no setting
/// named, also for a length of 0).
OSTREK_API int Ostrek_WriteData(void *handle, char *text, int length);

/// The next profile: up to capacity points of X, Z (mm), intensity and peak
/// width; any output may be null.
/// Waiting: timeoutMs 0 looks once and answers at once; a negative value
/// waits without limit; a positive value waits up to that many milliseconds
/// and never answers -1 or -2 before they have passed (a wake-up that finds
/// nothing waits on), so a loop of calls never spins. A profile, or a table
/// that arrives while no table is there, ends the wait early.
/// Results: points written; with only rawBuffer, the container's bytes
/// copied; 0 no valid profile in the entry taken; -1 no profile within the
/// time-out; -2 no linearisation table (none received since the link last
/// came up, or the link is down) within the time-out; -3 no output at all
/// (at once); -1000 unknown handle, or disconnected while the call waited.
OSTREK_API int Ostrek_GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth,
                                     int capacity, unsigned int *encoder, unsigned char *userIO, int timeoutMs,
                                     unsigned char *rawBuffer, int rawBufferSize, int *pictureCounter);
/// The next camera image (bytes copied) and its ROI; 0 none delivered (the
/// entry held no image, or is not a container); -1 nothing within the
/// time-out, or the buffer is smaller than the image part (the image stays
/// for the next call); -3 null buffer; -1000 unknown handle, or disconnected
/// while the call waited. timeoutMs 0 looks once; any other value waits up
/// to that many milliseconds, the whole time, as Ostrek_GetXZIExtended.
OSTREK_API int Ostrek_GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX,
                               unsigned int *heightZ, unsigned int *offsetX, unsigned int *offsetZ,
                               unsigned int *stepX, unsigned int *stepZ, unsigned int timeoutMs);
/// Several profiles as the rows of a 16-bit range image, each read as
/// Ostrek_GetXZIExtended with timeoutMs; 0 complete; -2 no table within the
/// time-out; -3 null image; -4 image too small; -5 the sensor's width or depth
/// range or a range-image scale unusable (unknown, not a number, 0); a
/// negative profile read result; -1000. The width, the depth range and the
/// scales' defaults come from the sensor's descriptor: until it has been
/// fetched (Ostrek_GetInfo "xml"), the call answers -5 as soon as a table is
/// there, without waiting out its time-out (also -1).
OSTREK_API int Ostrek_GetRangeImage(void *handle, unsigned short *image, int imageSize, int timeoutMs,
                                    bool *pictureCounterGap, int *pictureCounters, int *encoders,
                                    unsigned int *timestamps);

/// Information by kind ("text" or "", "lintable", "xml", "sync", "settingsdefault",
/// "settings1".."settings3", any case): a byte count, 1 or 0; -2 bad buffer or
/// too small; -3 no table data; -4 no reply; -5 no sync; -6 unknown kind; -1000.
/// "xml" and the settings kinds answer with the first descriptor or settings
/// reply the sensor sends after the call began, whatever asked for it: make
/// queries of different kinds on one connection one at a time, and expect a
/// reply that was late for an earlier query to answer the next one.
OSTREK_API int Ostrek_GetInfo(void *handle, char *buffer, int bufferSize, char *kind);
/// A sensor property by name ("Name", "Name\r", "GetName", "GetName\r") as text
/// (raw bytes for a few). Most values come from the sensor's descriptor, which
/// the SDK keeps in a cache; cacheMode chooses:
///   -1    live: the value in the container that a profile or image read took
///         last (no traffic);
///    0    refresh the cache now (asks the sensor, waits up to 1000 ms);
///   > 0   the cache when it is at most that many milliseconds old, else
///         refreshed first;
///   < -1  the cache as it is, never refreshed (empty before the first refresh).
/// Results: 0 (the value and a NUL in buffer); -1 OSTREK_READDATASMALLBUFFER
/// the value does not fit; -2 OSTREK_READDATANOTSUPPORTEDMODE no value in this
/// cache mode; -3 OSTREK_READDATAFEATURENOTDEFINED unknown name, or the cached
/// value is empty; -4 OSTREK_READDATANOSCAN a live value (-1) before any
/// profile or image was read since the connect or Ostrek_ResetDllFiFo;
/// -5 OSTREK_READDATAFAILED no reply within 1000 ms, or the container part is
/// absent; -1000.
OSTREK_API int Ostrek_ReadData(void *handle, char *name, char *buffer, int bufferSize, int cacheMode);

/// A connection whose data arrive over UDP: the host binds localIp:localPort
/// and tells the sensor to stream there. The handle, or null (also for
/// addresses and ports as Ostrek_Connect refuses them). As over TCP, a write
/// answers -1 (not sent) until the link is up: localIp:localPort bound and
/// the sensor told where to stream. From then on every command leaves from
/// localIp:localPort.
OSTREK_API void *Ostrek_ConnectUDP(char *ip, char *port, char *localIp, char *localPort);
/// Metric X and Z of a sensor point through the connection's table: 0; 1
/// outside the table (also a NaN column or row); -1 no table (x = z = 0); -1000.
OSTREK_API int Ostrek_Linearize(void *handle, double column, double row, double *x, double *z);
/// Replaces the connection's table with the one in a "LIN1DD" file: 0. A
/// file that cannot be read or parsed leaves the table in use as it was and
/// answers non-zero (-1 cannot open or not a regular file, -2 empty or too
/// short to hold a table (8 bytes or less) or a short read, -3 no memory or
/// larger than any table (more than 4,202,490 bytes), -4 not a "LIN1DD"
/// table, -5 or -6 truncated, 1, 2, 3 or 13 a bad record); -1000. A named
/// pipe or device is refused at once, never waited for, and a file that is
/// no table or is too large at once from its first bytes and its size.
OSTREK_API int Ostrek_SetLinearizationFile(void *handle, char *path);
/// Copies the connection's current table record (152 bytes): 0; -1 null out,
/// size below 152 or no table; -1000.
OSTREK_API int Ostrek_GetLinDatType(void *handle, void *out, int size);
/// The pixel window (columns, rows) covering a window in millimetres; any
/// output may be null. 0; -1 no window found; -1000.
OSTREK_API int Ostrek_ConvertMmToPix(void *handle, double x1, double z1, double x2, double z2, int *columnStart,
                                     int *rowStart, int *columnEnd, int *rowEnd);

#ifdef __cplusplus
}
#endif
