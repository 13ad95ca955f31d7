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
 * Threads. Every function may be called from any thread. The calls on one
 * connection fall into families; the calls of one family on one connection
 * run one at a time (a second waits until the first returns, so a profile
 * read waiting out its time-out holds up the next one on that handle), while
 * calls of different families, and calls on different connections, run at
 * once. The families: Ostrek_GetConnectStatus; Ostrek_GetRawData;
 * Ostrek_GetXZIExtended with Ostrek_GetRangeImage; Ostrek_GetImage;
 * Ostrek_GetInfo; Ostrek_ReadData that may ask the sensor (a request
 * property, a cache refresh); Ostrek_ReadData that asks it nothing (a live
 * value, the cache as it is, the SDK's own values: see there);
 * Ostrek_WriteData; Ostrek_Linearize; Ostrek_SetLinearizationFile;
 * Ostrek_GetLinDatType; Ostrek_ResetDllFiFo; Ostrek_GetDllFiFoState.
 * Ostrek_ConvertMmToPix takes its turn as an Ostrek_GetLinDatType and then
 * as an Ostrek_Linearize per point it tries. A read that asks the sensor
 * nothing copies its value and returns: it never waits for a call that waits
 * for the sensor, so a profile read's live values come at once while another
 * thread's read waits for a reply.
 * The calls of Ostrek_GetInfo, Ostrek_WriteData and the Ostrek_ReadData that
 * may ask the sensor on one connection get their family's turn in the order
 * they came. From a read-data callback, those three on the callback's own
 * connection do not wait for their family's turn (see
 * Ostrek_SetReadDataCallback). The queries, cache refreshes and echo-mode
 * writes of a connection also take turns with each other, whatever their
 * family, also in the order the calls came (see Ostrek_GetInfo).
 * Ostrek_Disconnect waits for every call on the handle (see there). The
 * three readers and Ostrek_GetRawData take their containers from the one
 * FIFO, each container going to one call: read a connection's data through
 * one of them at a time.
 *
 * The SDK's log. Off by default. The library reads its settings from
 * "log_config.txt" in the folder "tarvik/povix3d_sdk" under the temporary
 * directory (TMPDIR, else /tmp), at load and at each connect, and writes that
 * file, with the log off, when it is missing. "activate_log=1" turns the log
 * on; "sink_type=" lists the outputs: 0 standard error, 1 a file
 * "Povix3dLog_<sensor address, dots as _>.txt" in the folder of "file_path="
 * (default the same folder), 2 also a dump of every received byte beside it.
 */

#include <stdint.h>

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
/// is refused with null, never connected somewhere else. The connection
/// keeps trying: its own thread connects (a new attempt every 100 ms while
/// the sensor cannot be reached, without end) and, after a link loss,
/// reconnects ("SetAutoConnectMode=0" turns that off; see Ostrek_WriteData).
/// timeoutMs bounds no connect attempt and no call: a link that is up and
/// receives nothing for timeoutMs milliseconds counts as lost, and the
/// connection reconnects. 0: silence is never a loss (a dead peer is still
/// found by TCP keep-alive, within about 6 s); a negative value counts as
/// about 25 days. A stopped sensor may send nothing for a long time: a
/// positive timeoutMs shorter than that drops and remakes the link.
OSTREK_API void *Ostrek_Connect(const char *ip, const char *port, int timeoutMs);
/// A TCP connection whose handle is not handed out: reserved is ignored, ip,
/// port and timeoutMs are taken as Ostrek_Connect takes them (an address or
/// port it refuses makes no connection, silently). With no handle, no command
/// can be written to it, no read made and no disconnect: the SDK sends its
/// link-up commands only, and the connection ends when the library unloads.
/// Its data reach the application only through the read-data callback set
/// before the call (Ostrek_SetReadDataCallback): the same blocks of received
/// bytes as for any connection. Its FIFO size is fixed (41,984,000 bytes) and
/// fills up, then drops, unread.
OSTREK_API void Ostrek_ConnectEx(void *reserved, const char *ip, const char *port, int timeoutMs);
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
/// anything is freed; from the end's start no read-data callback begins.
/// Every SDK call in progress then (a flat function, a
/// facade or object interface method) returns promptly, and the end returns,
/// so dlclose unmaps the library, only once all of them have and no
/// read-data callback runs: it waits as long as a read-data callback runs,
/// whichever call waits for it (an Ostrek_Disconnect of its connection on
/// another thread too), and for other calls at most one second, counted from
/// the end's start or from the return of the last callback, whichever is
/// later. A callback that never returns holds up dlclose, or the exit, for good.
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
/// Copies the next received container of the FIFO, as the sensor sent it,
/// without waiting; reserved is ignored. The result is the number of bytes
/// copied: the container's length when it fits in bufferSize bytes. A longer
/// container is cut: its first bufferSize bytes are copied, the call answers
/// bufferSize, and the rest is lost (the container leaves the FIFO all the
/// same; its whole length is the u32 at offset 4 of the bytes copied, see
/// Ostrek_SetReadDataCallback). -1 when none is
/// available (also for a null buffer or a bufferSize of 0 or less); -1000.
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
/// C converts no function pointer to void * ("(void *)on_data" is refused by
/// gcc -std=c99 -pedantic -Werror); a C program passes its callback through
/// a union:
///   void on_data(void *user, char *data, int length);
///   union { void (*function)(void *, char *, int); void *pointer; } callback;
///   callback.function = on_data;
///   Ostrek_SetReadDataCallback(user, callback.pointer);
/// (C++: Ostrek_SetReadDataCallback(user, reinterpret_cast<void *>(&on_data)).)
/// There is one such setting for the library, and the callback gets no
/// handle: each connection keeps the callback and user that were set when
/// it was made (a later call changes only later connections). To tell
/// connections apart, set the callback with a user of its own right before
/// each connect; with one user for all of them a callback cannot tell which
/// connection a block came from (each runs it on a thread of its own, but
/// no call names that thread's connection). Setting it while another thread
/// connects is safe: that connection gets the setting before or after.
/// The bytes, all integers little-endian: the sensor's stream of
///   containers     u32 0x021A01FF, u32 total length (all of it, from the
///                  id on), then parts, each u32 part id, u32 part length
///                  (its 8-byte header included), payload; the last part is
///                  0x021AFFFF with the CRC;
///   sync containers  u32 0x021A0100, u32 total length (from the id on);
///   the linearisation table frame  bytes 07 19, u32 frame length (from
///                  the first byte on), sent at every link up.
/// A block may end inside one of them: keep the bytes of an unfinished one
/// for the next call. To count profiles, walk the stream by the lengths from
/// its start (the first block after a link up starts one): each container
/// holding a part 0x021A0601 or 0x021A0602 is one profile, and its part
/// 0x021A0101 carries the picture counter (u16 at payload offset 0, the
/// number Ostrek_GetXZIExtended answers). Over UDP a lost datagram takes
/// bytes out of the stream: a walk that loses its place searches for the next
/// id, which may also occur inside data (the SDK checks each container's
/// CRC, a CRC-32/MPEG-2 of all bytes before it, stored most significant byte
/// first).
/// It may call the SDK; on a connection being disconnected every call
/// answers -1000 at once, and Ostrek_Disconnect from it of a connection that
/// runs the callback is refused (the library's own connections close). A
/// call that waits for a reply of the callback's own connection (Ostrek_GetInfo
/// "xml", "sync" and the settings, an Ostrek_ReadData that refreshes the cache
/// or asks the sensor, an echo-mode write) answers its failure code at once,
/// without asking the sensor (an echo-mode write's command still goes out):
/// the reply would arrive on the thread that runs the callback, after it.
/// Also while an application thread is in such a call on that connection:
/// Ostrek_GetInfo, Ostrek_ReadData and Ostrek_WriteData from a callback on
/// its own connection do not wait for their family's turn (they run beside
/// the other thread's call, whose answer is taken in once the callback has
/// returned). A callback's call on another connection waits as any thread's
/// does. So when the callbacks of two connections query each other's
/// connection, neither query's answer can be taken in before the other
/// callback returns: the first to run out of time answers its failure code,
/// and both transports stand still meanwhile. Each query waits for the calls
/// on the connection it queries that came before it (up to 1000 ms each, see
/// Ostrek_GetInfo) and then up to 1000 ms for its answer: about 1 s when
/// nothing else queries that connection, about 2 s beside one application
/// thread that does (whose queries wait as long), each plus the time the
/// calls take to send and be scheduled; then both go on, nothing hangs.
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
/// to the sensor, a NUL among them and what follows it included. A text that
/// names "get_xmldescriptor", "GetSettings=" or "SetRequestSyncContainer"
/// asks for answers, which the SDK keeps apart from its queries' (see
/// Ostrek_GetInfo): it goes out in its turn with them. Or handle
/// one of the SDK's own commands, found in the text: a switch, whose whole
/// text is the command ("SetSortingX=1", with or without a carriage return),
/// or a setting with a value, recognised by the name before its "=" (text
/// length, never more than length; -2 value missing, empty, blank or not a
/// number; -3 value out of bounds; nothing changes on either). With a null
/// handle: a library-wide setting named in the text, its value read from the
/// text alone (text length, never more than length; -1 null text, a negative
/// length, or a value missing, empty, blank or not a number; -3 value outside
/// the bounds listed below, a number beyond 64 bits too; nothing changes on
/// either; -1000 no setting named, also for a length of 0).
/// The SDK's own commands with a handle (switches: "=0" or "=1"; they
/// reach no sensor):
///   "SetSortingX="        1: profile points in ascending X (columns with no
///                         measurement keep their places); 0 (default):
///                         column order
///   "SetEchoMode="        1: echo mode: every later command that goes to
///                         the sensor is followed by a request for a sync
///                         container ("SetRequestSyncContainer\r"); the write
///                         waits up to 1000 ms for it (-2 when none comes;
///                         see Ostrek_GetInfo for the turns and the wait)
///                         and then empties the FIFO, so the next read finds
///                         data sent after the command; 0 (default): off
///   "SetLibraryScannerFiFoMode="  0: a profile read takes the newest
///                         profile and gives up the older unread ones;
///                         1 (default): oldest first
///   "SetAutoConnectMode=" 0: no reconnect after a link loss; 1 (default)
///   "SetRangeImageNrProfiles=n"  rows of a range image, 0 to 10000
///   "SetRangeImageXScale=", "SetRangeImageZScale=", "SetRangeImageXOffset=",
///   "SetRangeImageZOffset="  a decimal number within the bounds the sensor's
///                         descriptor gives (see Ostrek_GetRangeImage)
/// Commands the SDK acts on and sends on to the sensor:
///   "SetAcquisitionStop"  noted, so that the next start drops the bytes of
///                         a container left unfinished by the stop
///   "SetAcquisitionStart", "SetAcquisitionStartNoBuffReset"  (the second,
///                         unless it follows a stop, goes out as
///                         "SetAcquisitionStart\r")
///   "SaveMatrixBin"       the table last received goes to the file
///                         "matrix.bin" in the current directory
///   "uploadfile=path"     up to 65,535 bytes of that regular file go to the
///                         connection's reception as if the sensor sent them
/// With a null handle (library settings, for connections made later; a size
/// is at most 4,294,967,295):
///   "SetDllFiFoSize=", "SetLibraryScannerFiFoSize="  the FIFO size in bytes
///                         (default 41,984,000; the first at least 1, the
///                         second at least 4,198,400)
///   "SetScannerBufferSize="  the reception buffer in bytes, the largest
///                         container taken (default 8,405,000; at least
///                         1,320,000)
///   "SetProductionMode="  a number that an int holds; non-zero: a
///                         connection is ready once a descriptor or settings
///                         reply arrives, also without a table
OSTREK_API int Ostrek_WriteData(void *handle, const char *text, int length);

/// The next profile: up to capacity points of X, Z, intensity and peak
/// width; any output may be null.
/// Points: X and Z in millimetres (X across the field of view, Z the
/// distance from the sensor); intensity the peak's strength, 0 to 1023; peak
/// width its width in the sensor's units, 0 to 63. One point per column of
/// the sensor's window (per echo, when the sensor sends several), in column
/// order, or by ascending X after "SetSortingX=1". No point is filtered out:
/// a column without a measurement (the sensor's raw 0) still gives a point,
/// with X and Z 0, the SDK's only marker of a missing point, whichever side
/// linearises: in a profile the SDK linearises (the sensor sends sensor
/// coordinates; a point the table does not cover has X and Z 0 too) and in
/// one the sensor linearised (not the scale's offsets). Its intensity and
/// peak width are what the sensor sent for it.
/// Capacity: of a profile with more points, the first capacity points come
/// and the call answers capacity; the others are lost (the profile has left
/// the FIFO, the next call gets the next one). A sensor window has at most
/// 2048 columns: 2048 points per echo always suffice. A capacity of 0 (or
/// less) with a point array given takes a profile and gives no point: it
/// answers 0, as "no valid profile" does, but it writes encoder, userIO and
/// pictureCounter, which "no valid profile" leaves alone (preset
/// pictureCounter to -1 to tell them apart). This is how to take a profile
/// for its counters only; without any point array or rawBuffer the call
/// answers -3 (see Results).
/// pictureCounter: the sensor's 16-bit picture counter, 0 to 65535, then 0
/// again; a step other than +1 (65535 to 0 counts as +1) means profiles were
/// lost on the way (by the sensor, the link, or a full FIFO) or the sensor
/// reset its counter.
/// Two threads may call this on one handle at once: the calls run one after
/// the other (see Threads at the top), and each profile goes to one of them.
/// Waiting: timeoutMs 0 looks once and answers at once; a negative value
/// waits without limit; a positive value waits up to that many milliseconds
/// and never answers -1 or -2 before they have passed (a wake-up that finds
/// nothing waits on), so a loop of calls never spins. A profile, or a table
/// that arrives while no table is there, ends the wait early.
/// Results: points written; with only rawBuffer, the container's bytes
/// copied; 0 no valid profile in the entry taken; -1 no profile within the
/// time-out; -2 no linearisation table (none received since the link last
/// came up, or the link is down) within the time-out; -3 no output at all:
/// x, z, intensity, peakWidth and rawBuffer all null (encoder, userIO and
/// pictureCounter are no output of their own), answered at once, and -2 at
/// once instead while there is no table; -1000 unknown handle, or
/// disconnected while the call waited.
OSTREK_API int Ostrek_GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth,
                                     int capacity, unsigned int *encoder, unsigned char *userIO, int timeoutMs,
                                     unsigned char *rawBuffer, int rawBufferSize, int *pictureCounter);
/// The next camera image (bytes copied) and its ROI. A sensor sends camera
/// images, one in place of each profile, once it is in camera mode:
/// Ostrek_WriteData "SetCameraMode=1\r" (and "SetCameraMode=0\r" back to
/// profiles); Ostrek_ReadData "CameraMode" with cacheMode 0 reads the mode.
/// An image is widthX x heightZ bytes: choose a line time the link carries
/// at that size, such as one second ("SetAcquisitionLineTime=1000000\r").
/// The image: 8 bits per
/// pixel (grey, Mono8), widthX pixels a row, heightZ rows, row after row,
/// as the sensor sends it; offsetX, offsetZ, stepX and stepZ are the
/// sensor's ROI (window) offsets and steps, in sensor pixels, as it reports
/// them (a step of n: every (n + 1)-th column or row; 0: every one). The
/// buffer must hold 16 bytes more than the image (the image part's header
/// counts). 0 none delivered (the entry held no image, or is not a
/// container); -1 nothing within the time-out, or the buffer is smaller than
/// the image part (the image stays for the next call, and no output is
/// written; the container a read took last, whose values a live
/// Ostrek_ReadData gives, stays the one before); -3 null buffer; -1000
/// unknown handle, or disconnected while the call waited. timeoutMs 0 looks once; any other value waits up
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
/// The image: rows of width pixels, width the sensor's "PixelXMax" (see
/// Ostrek_ReadData), one row per profile, rows = "SetRangeImageNrProfiles"
/// (default 1). imageSize counts pixels (unsigned shorts, not bytes) and must
/// be at least width x rows; the call first sets all imageSize pixels to 0.
/// A point with zStart <= Z < zStart + range ("WorkingRangeZStart",
/// "MeasuringRangeZ"), other than a missing one (X and Z 0, see
/// Ostrek_GetXZIExtended), lands in column trunc((X - XOffset) / XScale) (when
/// inside the row) with the value trunc((Z - ZOffset) / ZScale), its low 16
/// bits; a later point on the same pixel wins; a pixel no point lands on
/// stays 0. The defaults (from the descriptor): XOffset -FieldWidthXEnd / 2,
/// XScale FieldWidthXEnd / PixelXMax, ZOffset zStart, ZScale range / 65535.
/// pictureCounters, encoders and timestamps (any may be null) receive one
/// entry per row, so each needs rows entries; *pictureCounterGap tells whether the picture counter
/// stepped by anything but +1 between two rows (65535 to 0 counts as +1, as
/// at Ostrek_GetXZIExtended).
/// On a negative result the rows read so far stay in the image.
OSTREK_API int Ostrek_GetRangeImage(void *handle, unsigned short *image, int imageSize, int timeoutMs,
                                    bool *pictureCounterGap, int *pictureCounters, int *encoders,
                                    unsigned int *timestamps);

/// Information by kind (any case); each text ends in a NUL in buffer:
///   "text" or ""   the table's range information, "[general]" then lines
///                  "sn=", "z_start=", "z_range=", "x_range_at_start=",
///                  "x_range_at_end=" (mm, three decimals), "widthX=",
///                  "widthZ=", each ending in CR LF: its length
///   "lintable"     the table as received ("LIN1DD" image, no NUL): its length
///   "xml"          asks the sensor for its descriptor: the XML's length
///   "settingsdefault", "settings1" to "settings3"  asks for those settings
///                  ("GetSettings=0" to "=3"): the text, answering 0
///   "sync"         asks for a sync container and waits for it: 1
/// Failures: -2 null buffer, bufferSize below 1 or too small; -3 no table
/// (text, lintable); -4 no reply within 1000 ms; -5 no sync container within
/// 1000 ms; -6 unknown or null kind; -1000.
/// Nothing in a sync container can be checked, so the SDK takes one only where
/// the stream shows it is one: right behind a frame it took (its answer on a
/// sound link arrives at once), or with a frame start right behind it, or,
/// behind bytes that were no frame, once the link has been quiet behind it
/// for 200 ms. A frame start whose bytes stop coming (a datagram lost, bytes
/// that only looked like a start) holds up the sync containers behind it
/// until the sensor has answered a request behind it with a sync container
/// and none of its bytes have come for 3 s: a sync query made then fails
/// (-5), and later ones answer again. Over TCP and UDP alike, that answer is
/// the only evidence on which a frame is given up: a frame whose bytes pause
/// while nothing else arrives is taken whole when they come, however long
/// the pause.
/// Each query answers with the answer to its own request, or its failure
/// code, never with another's. The sensor answers every request in the order
/// it came, with a reply (to "get_xmldescriptor", "GetSettings=") or a sync
/// container (to "SetRequestSyncContainer"); no answer names its request,
/// and some never come (a request the sensor ignores, a datagram lost). So
/// the SDK keeps, from the moment each goes out, every request whose answer
/// may still come: its own (these queries, the cache refresh and the request
/// properties of Ostrek_ReadData, an echo-mode write's sync request, the sync
/// request it sends the moment a link comes up) and those the application
/// writes itself with Ostrek_WriteData (one for each "get_xmldescriptor",
/// "GetSettings=" and "SetRequestSyncContainer" its text holds). An answer is
/// taken for the oldest request still waiting for one of its kind (those
/// before it that asked for the other kind have had theirs, or never will),
/// and counts as that request's own only when no other of its kind was
/// waiting then. So while one waits (a query that gave up, however long ago;
/// a request of the application's; one whose answer may have been taken for
/// an earlier one's), a query first asks for an answer that settles it: one
/// of the other kind (a sync container, or the descriptor), or one of its
/// own kind where a run of the other kind waits in front. Each answer that
/// comes settles some of what waits, and the query asks again once the
/// answer to what it asked for may have come; once none of its kind waits,
/// it sends its own request.
/// Nothing is given up on silence alone: a link that stalls for a minute and
/// then delivers everything in order costs failed queries while it stalls,
/// and no wrong answer. A request is given up by time only where no answer
/// can settle it: the sensor has sent no answer of the other kind on this
/// link since it came up, and was seen to skip a request of that kind (it
/// answered a later request, and that one got nothing); there a request is
/// given up once a request of the other kind that went out after it has
/// waited 15 s (15000 ms), counted from that skip where it was seen later.
/// A sensor that never sends one kind (no sync containers, or no replies)
/// looks like that; one that sends both shows it at once on every link (the
/// answer to its link-up sync request), so there nothing is ever given up by
/// time once that answer came.
/// Once the sensor answers every request again, whatever was lost before:
/// where nothing was given up by time, the second query of each kind after
/// the faults answers at the latest; where something was, the queries of its
/// kind answer again at most 17 s after the first of them that follows the
/// loss (the 15 s, that query's 1000 ms and a 500 ms look, below), when they
/// come one after the other: the 15 s count from the later of the request
/// behind the lost one and the answer that showed the skip, which a pause
/// between the queries puts off. The queries of a kind the sensor never
/// sends always fail (-4 or -5).
/// A request given up may still be answered. Until that is settled, its
/// kind is in doubt: an answer of that kind settles nothing of the other
/// kind, and where the other kind comes, a query first asks for one and
/// sends its own request once that answer came (every answer owed before it
/// came, or never will). Where the other kind never came, a query that got an
/// answer of its kind takes the last of those that come while answers keep
/// coming, once no answer came for 500 ms (the late one and its own behind
/// it, or its own alone); and 15 s after the last request was given up, the
/// doubt ends, to come back should the other kind come after all. So a query
/// can take another request's answer only where a request was given up by
/// time and the link then stalls again, more than 500 ms right behind its
/// late answer: at most one such answer for each request given up, and, with
/// two stalls, only a given-up request's own late answer. More than 256
/// requests waiting give the oldest up the same way; an answer no one asked
/// for (a sensor that sends one twice) is taken for the next request's.
/// The application's own requests wait like the SDK's: on a sensor that
/// never sends sync containers, each answer to the application's
/// "GetSettings=" or descriptor requests written behind a lost one is taken
/// for the one before it, so the SDK's reply queries fail (-4) while the
/// application writes such requests less than 15 s apart, and answer again
/// at most 17 s after the first reply query that follows its last one. The
/// mirror holds for sync requests on a sensor that never sends replies.
/// A sensor that answered both kinds on a link and then stops answering one
/// of them is broken: the SDK keeps the answers right, the queries of the
/// kind it no longer sends fail (-4 or -5) until the link is made again, and
/// once a request of the other kind was lost or held too, so do those.
/// How long: a query, a cache refresh or an echo-mode write waits at most
/// 1000 ms for its answers, the asking ahead included, once it has its turn.
/// On a connection they take turns (and with the application's requests),
/// from the request to the copy of its answer, whatever their family and
/// thread, in the order the calls came: a call of Ostrek_GetInfo,
/// Ostrek_ReadData (one that may ask the sensor) or Ostrek_WriteData first
/// waits only for the calls of those three on the connection that came before
/// it and are still under way, each for up to its 1000 ms, or for as long as
/// one that asks the sensor nothing runs: a plain write goes out whole first
/// (as long as its bytes take to leave, without limit while the sensor keeps
/// taking them; a sensor that takes no byte of it for 5 s drops the link, and
/// the query then fails). A query behind a long write then waits its
/// 1000 ms, which may end before the sensor has read the rest of the write
/// still on its way and answered: -4 (-5 for a sync). So with two threads
/// querying one connection, a query returns after at most two waits of
/// 1000 ms, plus the time the calls take to send and be scheduled (a few
/// milliseconds on an idle machine, some tens on a loaded one).
/// The SDK's log (see above) names each request given up (what it asked, its
/// kind, when it went out, and, where the answer taken for the request before
/// it may have been its own, that one too: either of the two got none) when
/// the loss falls due, and each failed query (the call, its kind, and why: no
/// answer for its request within 1000 ms, the sensor answered a later request,
/// an earlier answer still owed and nothing asked for first came, what was
/// asked for first came but an earlier answer may still come, an answer that
/// may be an earlier request's or a given-up one's, the link went down, the
/// connection closes). A call that fails again for the same reason before a
/// query of its kind is answered is counted, not written (an answer of the
/// other kind ends nothing): the count comes with the next answered query of
/// its kind, and once a minute while they go on failing.
OSTREK_API int Ostrek_GetInfo(void *handle, char *buffer, int bufferSize, const char *kind);
/// A sensor property by name ("Name", "Name\r", "GetName", "GetName\r") as text
/// (raw bytes for a few). Most values come from the sensor's descriptor, which
/// the SDK keeps in a cache; cacheMode chooses:
///   -1    live: the value in the container that a profile or image read took
///         last (no traffic);
///    0    refresh the cache now (asks the sensor, waits up to 1000 ms, and
///         only its own request's reply refreshes it: see Ostrek_GetInfo);
///   > 0   the cache when it is at most that many milliseconds old, else
///         refreshed first;
///   < -1  the cache as it is, never refreshed (empty before the first refresh).
/// A read that asks the sensor nothing (-1, below -1, above 0 while the cache
/// is young enough, the SDK's own values, a name not in the list) answers at
/// once, whatever other calls on the connection wait for: it waits for no
/// query, refresh or write in progress, only for another such read's copy.
/// The reads that ask (the request properties, a refresh) take their turn
/// with the connection's queries (see Ostrek_GetInfo).
/// Results: 0 (the value and a NUL in buffer); -1 OSTREK_READDATASMALLBUFFER
/// the value does not fit; -2 OSTREK_READDATANOTSUPPORTEDMODE no value in this
/// cache mode; -3 OSTREK_READDATAFEATURENOTDEFINED unknown name, or the cached
/// value is empty; -4 OSTREK_READDATANOSCAN a live value (-1) before any
/// profile or image was read since the connect or Ostrek_ResetDllFiFo;
/// -5 OSTREK_READDATAFAILED no reply within 1000 ms, or the container part is
/// absent; -1000.
/// A name that is not in the list below answers -3 (-1 for a null buffer or a
/// bufferSize below 1) in every state and cache mode: it asks the sensor
/// nothing and waits for no reply. For the listed names from the descriptor, live or both and
/// the container parts (ID...), the cache mode's own step comes first,
/// whichever of them is read: -4 for a live read (-1) before any profile or
/// image (also for a name with no live value), -5 for a refresh (0, or > 0
/// with an older cache) that gets no reply (also for a live-only name or a
/// part, which with a reply answers -2). Then -3 for an empty cached value
/// (also for a descriptor-only name read live: -3 before its -2), then -2 for
/// no value in this cache mode, then the value (-1 when it does not fit, -5
/// for an absent part).
/// The names (each also with "Get" before it and with "\r" after it):
///   From the descriptor only (a live read answers -2, or an earlier code
///   of the order above):
///     OrderNumber ProductVersion Producer HardwareVersion FirmwareVersion
///     SerialNumber MAC WorkingRangeZStart WorkingRangeZEnd MeasuringRangeZ
///     FieldWidthXStart FieldWidthXEnd PixelXMax PixelZMax linInfo MaxFps
///     OnOffCounter OnTimeCounter OperatingMode CameraMode UserString
///     HeartBeat SocketConnectionTimeout LaserPWM LaserPWMDisableMode
///     TTLState ROI1_mm ROI1Z_mm
///   From the descriptor, or live (-1) from the last container read:
///     Timestamp EncoderHTL EncoderTTL Temperature ScannerState IOState
///     SignalEnable SignalContentZ SignalContentStrength SignalContentWidth
///     SignalContentReserved SignalWidthMin SignalWidthMax SignalStrengthMin
///     SignalSelection AcquisitionLineTime CameraRunning TriggerSource
///     TriggerAmountProfilesY AmountProfilesY TriggerEncoderStep TriggerDelay
///     ExposureTime LaserActive ROI1OffsetX ROI1WidthX ROI1StepX ROI1OffsetZ
///     ROI1HeightZ ROI1StepZ SyncOutDelay SyncOut EncoderCountDirection
///     EncoderTriggerFunction, and for n = 1 to 4: EAnFunction
///     EAnFunctionLaserOff EAnFunctionProfileEnable EAnFunctionResetCounter
///     EAnOutput EAnOutputFunction EAnInputFunction EAnInputLoad
///     EAnResetCounterBaseTimeCounter EAnResetCounterPictureCounter
///     EAnResetCounterEncoderHTL EAnResetCounterEncoderTTLRS422
///     EAnResetCounterRepeat EAnResetCounterSignaledge
///   Live only (any other cache mode answers -2): PictureCounter SystemTime
///     UserIOCounter EAFunctionInputCounter CPUFiFo FPGAFiFo BandwidthEth
///     BandwidthDMA StatisticDataUserData GetPllLockStatus GetFPGAErrorCode
///     LinearizationMode Encoder
///   Asked of the sensor at each call (waits up to 1000 ms, as GetInfo's
///   settings kinds): "Settings=0" to "Settings=3", XmlDescriptor,
///     XmlDescriptorExpert
///   The SDK's own values, in any cache mode: RangeImageNrProfiles
///     RangeImageXScale RangeImageXOffset RangeImageZScale RangeImageZOffset
///     LinearizationDataSize CheckLinearizationMode ("1" or "0": whether
///     the table holds a type-7 record)
///   Raw bytes, no NUL added:
///     RawData (the whole container a profile or image read took last; the
///     buffer must be larger than it; -4 none taken yet), LinearizationData
///     (the table as received, LinearizationDataSize bytes; -2 a smaller
///     buffer, -3 no table) and, live only, a part of the container read
///     last, its 8-byte header included (the buffer must be larger):
///     IDGeneral IDStatic IDDescriptor IDROIX IDROIZ IDRegisterCameraZeph1
///     IDRegisterCameraZeph2 IDRegisterFPGAZeph1 IDRegisterFPGAZeph2 IDScan
///     IDScanLinear IDScaleParams IDCRC
///   Every other value is a text.
OSTREK_API int Ostrek_ReadData(void *handle, const char *name, char *buffer, int bufferSize, int cacheMode);

/// A connection whose data arrive over UDP: the host binds localIp:localPort
/// and tells the sensor to stream there. The handle, or null (also for
/// addresses and ports as Ostrek_Connect refuses them). As over TCP, a write
/// answers -1 (not sent) until the link is up: localIp:localPort bound and
/// the sensor told where to stream. From then on every command leaves from
/// localIp:localPort. Ready (Ostrek_GetConnectStatus status 3) once the
/// sensor's linearisation table has arrived whole, as over TCP; it comes in
/// several datagrams, and a lost one leaves it incomplete, so while the link
/// is up and the connection not ready the SDK asks the sensor for the table
/// again once a second, until the connection is ready or disconnected: it
/// sends "SetUDPSocketIP=" localIp, "SetUDPSocketPort=" localPort,
/// "SetUDPSocketStart=1" and "SetInitializeAcquisition\r" (never the link-up's
/// stop, so an acquisition the application started goes on) and logs "No
/// linearisation table yet: asking the sensor again". A link that loses
/// datagrams so becomes ready; a table that lost any of its bytes is never
/// taken. Over TCP the table is asked for once per link-up. There is no link to lose over UDP: no receive
/// time-out, no reconnect; a sensor that stops sending leaves the status as
/// it is. A command goes out as one datagram and is not sent again when it
/// is lost (a query then answers its failure code).
OSTREK_API void *Ostrek_ConnectUDP(const char *ip, const char *port, const char *localIp,
                                   const char *localPort);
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
OSTREK_API int Ostrek_SetLinearizationFile(void *handle, const char *path);
/// One surface of a linearisation table (48 bytes on x86-64): a bicubic patch
/// surface over the sensor's (column, row) plane, giving X or Z in mm.
typedef struct MatType
{
    int32_t valid;          ///< non-zero: the surface is complete
    int32_t nx;
    int32_t ny;
    double *columnKnots;    ///< nx + 1, ascending
    double *rowKnots;       ///< ny + 1, ascending
    double **rowTable;      ///< nx + 1 entries: the ny + 1 patches of column cell i
    double *coefficients;   ///< (nx + 1) x (ny + 1) patches of 16
} MatType;

/// A linearisation table (152 bytes on x86-64), as Ostrek_GetLinDatType
/// copies it: the same record the SDK's C++ functions ("sdk/LinDat.h") take.
typedef struct LinDatType
{
    uint64_t serialNumber;   ///< the sensor's serial number
    MatType x;               ///< the X surface
    MatType z;               ///< the Z surface
    int32_t rangeInfoValid;  ///< non-zero: the table's range record was complete
    float z_start;           ///< the range information, in mm
    float z_range;
    float x_range_at_start;
    float x_range_at_end;
    int32_t rangeValues[7];  ///< [1] the width, [2] the height of the sensor in pixels
} LinDatType;

/// Copies the connection's current table record into out, a LinDatType
/// (above; sizeof (LinDatType), 152 bytes on x86-64). The surfaces' pointers
/// point into the connection's own table: read through them only while it
/// is in use (a new table, from the sensor at a link up or from a file, and
/// the disconnect free it), and never free them. 0; -1 null out, size below
/// 152 or no table; -1000.
OSTREK_API int Ostrek_GetLinDatType(void *handle, void *out, int size);
/// The pixel window (columns, rows) covering a window in millimetres; any
/// output may be null. 0; -1 no window found; -1000.
OSTREK_API int Ostrek_ConvertMmToPix(void *handle, double x1, double z1, double x2, double z2, int *columnStart,
                                     int *rowStart, int *columnEnd, int *rowEnd);

#ifdef __cplusplus
}
#endif
