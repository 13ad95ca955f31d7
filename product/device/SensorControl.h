#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/RecursiveMutex.h"
#include "core/SharedPtr.h"
#include "product/device/AcquiredFrame.h"
#include "product/device/PayloadLayout.h"
#include "product/device/ProfileConversion.h"
#include "product/device/ReadbackChecker.h"
#include "product/device/ScanConfig.h"
#include "product/device/SensorSdk.h"
#include "sdk/Ostrek.h"

namespace GenTLCore {
namespace PovixTL {

/// Status of a failed read-back: the value read still differs from a one-second-old write.
constexpr int32_t GENTL_READDATA_READBACKTIMEOUT = -6;

/// GC_ERR_ERROR with the text of a write the sensor refused, recorded as the thread's last
/// error: the answer of a feature write one of whose commands the SDK did not take.
GC_ERROR RefuseSensorWrite();

/// The device message channel's callback (nothing in the system calls it).
struct DataCallback
{
    void (*function)(const char *message, void *context) = nullptr;
    void *context = nullptr;
};

/**
 * \brief What an acquisition start fixed for the frames that follow, until the next start:
 * geometry, components, switches and the conversion's values. Register writes between two
 * starts reach the sensor and the scan configuration, but never a frame in progress.
 */
struct AcquisitionSetup
{
    bool valid = false;          // a start sized the arrays for this setup
    bool profileMode = false;
    /// Profile mode: W, H (lineCount H) and the components; image mode: Region0's size,
    /// a Mono8 intensity and no range. The switches in both.
    StreamLayout layout;
    /// The Scan3d values in force for the frame in progress, with the ScanConfig change
    /// count they were taken at: the start takes them, and the first profile of a frame
    /// takes them again when the count has moved (RefreshScan3dValues).
    uint32_t scan3dChanges = 0;
    ConversionPlan plan;           // coordinates A and C of the range format
    int32_t coordinateSource = 1;  // Scan3dCoordinateSource: 0 Encoder, 1 Timestamp, 2 FrameID
    Scan3dFrameValues scan3d;      // scale and offset of A, B (the rows' y) and C
    uint32_t acquisitionTimeoutMs = 1000;
    float lineTimeUs = 0;
    /// The frame-start trigger was on Software at the start: the start is left to the
    /// software trigger, which starts the sensor for one frame each time.
    bool softwareFrameStart = false;
};

/**
 * \brief The sensor layer of one open device: the command channel over the SDK connection
 * with pacing and read-back checking, and the sensor feature operations that keep their
 * results in the device's ScanConfig.
 *
 * Commands are ASCII: a read sends "Get<Name>\r" through SensorSdk::ReadData, a write
 * "Set<Name>=<decimal>\r" through SensorSdk::WriteData. A read waits until 20 ms after the
 * last accepted write, a write until 100 ms after it; a numeric read of a feature written
 * less than a second ago is repeated every 50 ms until the sensor shows the written value.
 *
 * The write operations return false when the sensor refused one of their commands (the SDK
 * did not take it): they stop at that command, and what they store is what the sensor took.
 * An operation of several commands either puts back what the sensor took before the refusal
 * (trigger mode and source, decimation, camera mode) or records it (encoder reset source);
 * see each operation. The records that later decisions read (which line has a role, what a
 * put-back restores, what a write's check allows) say what the sensor holds after every
 * operation, refused or not: a line function the sensor takes is recorded with the line's
 * mode and source, whoever writes it, and so is each profile enable; after a line write
 * the LineStart and AcquisitionActive records say what a read of those triggers would find
 * on the lines (FollowLineWrite); the reset line is the first line that counts the reset.
 * What a decision needs and the store does not know is read first (a line's profile enable
 * or reset counter). Those reads, the reads of a write's check and the read-back after a
 * refused put-back send nothing (ReadsOnly): a line trigger left without its input line is
 * recorded off, and the sensor's setting is switched off at the consumer's next read of it.
 * The start-up sequence reads every record the role checks use (the line functions, the
 * triggers, the reset line and AcquisitionActive's line), so the checks see the roles the
 * sensor kept from an earlier session before any feature that shows them is read.
 *
 * Construction runs the start-up sequence: it reads the sensor's set-up into the ScanConfig,
 * stops a running acquisition and learns the camera mode. Destruction sends nothing.
 *
 * \context The command channel and most feature operations take no lock: they run on the
 * consumer thread of a remote-device register access (the framework serialises those per
 * port) or on the opening thread. The operations marked "locked" hold controlMutex for their
 * whole run, pauses and the sensor's answers included, so the acquisition thread never takes
 * it. That thread reads sensor values only through ReadScanValue and ReadScanState, which
 * touch none of the channel's state and read the last profile's values (the SDK answers them
 * without waiting for a read that waits for the sensor).
 */
class SensorControl
{
public:
    /**
     * \param sdkHandle The SDK connection; not owned (the local device disconnects it).
     * \param sdk, clock Where the SDK calls, the clock readings and the pauses go; both must
     *        outlive this object.
     */
    SensorControl(void *sdkHandle, const SharedPtr<ScanConfig> &config, SensorSdk &sdk = SystemSensorSdk(),
                  SensorClock &clock = SystemSensorClock());
    ~SensorControl();
    SensorControl(const SensorControl &) = delete;
    SensorControl &operator=(const SensorControl &) = delete;

    // ---- the object ----
    /// Any thread; waits for no sensor operation (the message channel starts and stops under
    /// the device's lock).
    void SetDataCallback(const DataCallback &callback);
    static constexpr uint32_t MaxMessageSize() { return 128; }
    /// Region selector 1 for any non-zero value, else 0. No lock, no command.
    void SetRegionSelector(int32_t value);
    bool IsProfileMode() const { return profileMode; }
    bool IsZeph1Device() const { return zeph1Device; }
    std::string GetDeviceType() const { return deviceType; }
    void SetDeviceType(const std::string &type);
    void BeginCompositeRead();
    void EndCompositeRead();

    /// The SDK connection, or null once it has been detached.
    void *GetSdkHandle() const { return sdkHandle.load(); }
    /**
     * \brief Takes the SDK connection out of this object: every later SDK call of the
     * object goes to a null handle, which the SDK refuses (-1000), so a disconnected handle
     * that the SDK hands out again to a new connection can never be reached from here.
     *
     * The stream stops taking frames first (a frame in progress ends at its next read), and
     * the handle is taken out under the frame lock: when this returns, the acquisition
     * thread is inside no SDK call with the handle, and the caller may disconnect it.
     * \return the handle it held; null when it was detached before (then someone else
     *         disconnects it)
     * \context Any thread but the acquisition thread; the one who gets the handle back
     *          disconnects it. May wait for the read in progress (at most its time-out).
     */
    void *DetachSdkHandle();
    SensorClock &Clock() const { return *clock; }
    const SharedPtr<ScanConfig> &GetScanConfig() const { return scanConfig; }
    bool IsRunning() const { return running.load(); }
    bool IsStartup() const { return startup; }
    bool IsCompositeRead() const { return compositeRead; }
    bool IsCompositeCacheFresh() const { return compositeCacheFresh; }
    const ReadbackChecker &GetReadback() const { return readback; }

    /**
     * \brief While it lives, reads only learn what the sensor holds: they refresh the store
     * as usual but send the sensor nothing (a trigger read's repair waits for a read of the
     * consumer's own), and no command leaves meanwhile. For the reads of a write's check,
     * so that a write the check refuses has changed nothing on the sensor, the read-back
     * after a refused put-back, and the reads that keep a record current.
     */
    class ReadsOnly
    {
    public:
        explicit ReadsOnly(SensorControl &control) : control_(control), outer_(control.readsOnly)
        {
            control.readsOnly = true;
        }
        ~ReadsOnly() { control_.readsOnly = outer_; }
        ReadsOnly(const ReadsOnly &) = delete;
        ReadsOnly &operator=(const ReadsOnly &) = delete;

    private:
        SensorControl &control_;
        bool outer_;
    };

    // ---- command channel: reads return 0, -1 to -5, -6 or -1000 ----
    int32_t ReadFeatureUInt(const std::string &command, uint32_t &value);
    int32_t ReadFeatureInt(const std::string &command, int32_t &value);
    int32_t ReadFeatureFloat(const std::string &command, float &value);
    int32_t ReadFeatureULong(const std::string &command, uint64_t &value);
    int32_t ReadFeatureUChar(const std::string &command, uint8_t &value);
    /// One attempt, no read-back check; the words of the answer joined by single blanks.
    int32_t ReadFeatureString(const std::string &command, std::string &value);
    /// The value of the last received scan (cache age -1): no pacing, no flags, no read-back.
    bool ReadScanValue(const std::string &command, uint32_t &value);
    /// Sends the text (cut at its first NUL) and "\r"; true when the SDK took it.
    bool SendCommand(const std::string &command);
    /**
     * \brief How many writes the SDK refused on the calling thread so far, of any object.
     *
     * Every command goes through one write primitive, which counts its refusals here: an
     * operation's caller compares the count before and after to learn whether any of the
     * operation's commands was refused, whatever the operation returned.
     */
    static uint64_t RefusedWritesOnThisThread();
    bool WriteFeatureUInt(const std::string &command, uint32_t value);
    bool WriteFeatureInt(const std::string &command, int32_t value);
    bool WriteFeatureULong(const std::string &command, uint64_t value);

    // ---- geometry, region of interest, line rate ----
    int32_t ReadSensorWidth();
    int32_t ReadSensorHeight();
    int32_t ReadDecimationHorizontal();
    int32_t ReadDecimationVertical();
    int32_t ReadWidth();
    int32_t ReadRoiHeight();
    int32_t ReadAmountProfiles();
    int32_t ReadHeight();
    int32_t ReadOffsetX();
    int32_t ReadOffsetY();
    int32_t ReadMaxFps();   // locked
    int32_t ReadLineRate(); // locked
    /// Locked. False (nothing sent, nothing stored) for a rate that is not a positive number.
    bool WriteLineRate(float rate);
    bool WriteRoiHeight(uint64_t value);   // locked
    bool WriteHeight(uint64_t value);      // locked
    bool WriteWidth(uint64_t value);       // locked
    bool WriteOffsetX(uint64_t value);     // locked
    bool WriteOffsetY(uint64_t value);     // locked
    /// Locked. False (nothing sent) for a decimation outside 1 to 65535. The width and
    /// offset follow only when the sensor took the step; when it refuses the width or the
    /// offset, what it took of the change is put back (newest first, up to a put-back it
    /// refuses too), so a retry makes the whole change again.
    bool WriteDecimationHorizontal(int32_t decimation);
    bool WriteDecimationVertical(int32_t decimation);
    void ReadGeometry();
    void ReadFieldOfView();

    // ---- trigger model ----
    bool ReadTriggerMode();      // locked
    int32_t ReadTriggerSource(); // locked
    /// Locked. When the sensor refuses a command, what it took of the trigger's wiring is put
    /// back and the triggers stay as they were; when it refuses that too, the trigger and
    /// line state is read back from the sensor (see TriggerTransaction).
    bool WriteTriggerMode(bool on);
    /// As WriteTriggerMode (not locked).
    bool WriteTriggerSource(int32_t source);
    uint32_t ReadTriggerConfig();
    bool ReadAcquisitionActiveConfig();
    bool ApplyLineStartTrigger(int32_t source);
    bool SetFrameStartTriggerMode(bool on);
    bool SetFrameStartSource(int32_t source);
    bool WriteAcquisitionActiveMode(bool on);
    bool SetAcquisitionActiveSource(int32_t source);
    /// FrameStart on Software: sends "SetAcquisitionStart". Only a start sent while the
    /// acquisition runs asks for a frame of it; one sent while it does not still starts the
    /// sensor, whose frame the next AcquisitionStart empties from the FIFO.
    void TriggerSoftware();
    /// Sends "SetAcquisitionStop" (not with FrameStart on Software); the acquisition counts
    /// as stopped unless the sensor refused the command. Returns at once: with nothing sent,
    /// the frame the sensor was started for is still acquired (SensorCompletesFrame).
    void StopAcquisition();

    // ---- IO lines and encoder (line numbers 1 to 4; others are refused) ----
    int32_t ReadLineFunction(int32_t line, int32_t &code);
    int32_t ReadLineFunctions();
    int32_t ReadLineMode();
    int32_t ReadLineSource();
    bool WriteLineFunction(int32_t line, int32_t code);
    bool ApplyLineSource();
    bool WriteLineSource(int32_t source);
    bool WriteLineMode(int32_t mode);
    int32_t ReadLineInverter();
    bool WriteLineInverter(bool inverted);
    int32_t ReadInputLoad();
    bool WriteInputLoad(bool on);
    int32_t ReadOutputFunction();
    bool WriteOutputFunction(int32_t value);
    int32_t ReadUserOutputValue();
    bool WriteUserOutputValue(int32_t value);
    bool ClearLineFunctions(int32_t line);
    /// The line's profile enable (\a on), recorded as known; the read's result.
    int32_t ReadProfileEnable(int32_t line, bool &on);
    bool ReadLineProfileEnable(int32_t line);
    bool WriteLineProfileEnable(int32_t line);
    bool ClearProfileEnable();
    bool SelectTriggerInputLine(int32_t line);
    bool ReadLineResetCounter(int32_t line);
    bool WriteLineResetCounter(int32_t line);
    bool SetLineResetCounter(int32_t line);
    bool ReadEncoderSourceA();
    bool ReadEncoderSourceB();
    bool WriteEncoderSourceA(int32_t value);
    bool WriteEncoderSourceB(int32_t value);
    /// EncoderSourceA (line 1) or EncoderSourceB (line 2): \a value 0 Off, else the line.
    bool WriteEncoderSource(int32_t line, int32_t value);
    int32_t ReadEncoderResetSource();
    /// GC_ERR_INVALID_PARAMETER (nothing sent or stored) for a line outside 0 to 4;
    /// RefuseSensorWrite's GC_ERR_ERROR for a command the sensor refused. Either way the reset
    /// line is then the first line that counts the reset, as a read finds it: after the
    /// commands the sensor took, with a read of each line the write did not learn.
    GC_ERROR WriteEncoderResetSource(int32_t line);
    int32_t ReadEncoderResetActivation();
    bool WriteEncoderResetActivation(int32_t value);
    /// True for a line outside 1 to 4: such a line can take no role.
    bool IsLineInUse(int32_t line, int32_t excludedTrigger);
    bool IsLineTriggerSourceAvailable(int32_t line);
    bool IsLineResetSourceAvailable(int32_t line);
    bool IsLineOutputAvailable();
    bool IsLineEncoderSourceAvailable(int32_t line);
    /// Line 1 or 2 can be an encoder input: it is one, or it has no role but one of the
    /// trigger \a excludedTrigger (-1: none).
    bool IsLineFreeForEncoder(int32_t line, int32_t excludedTrigger);
    /// The line AcquisitionActive switched on takes: its stored source while no other role
    /// holds it, else the first line with no role; 0 when every line has one.
    int32_t AcquisitionActiveLine();
    /// TriggerMode's lock (register TriggerMode_FrameStAcqAct_LockCal): FrameStart and
    /// AcquisitionActive lock each other's mode (ScanConfig::GetTriggerModeLock), and
    /// AcquisitionActive's while it is off and no line is left for it.
    bool IsTriggerModeLocked();

    // ---- profile signal, camera mode, state, reset ----
    int32_t ReadSignalEnable();
    bool WriteSignalEnable(int32_t value);
    void ReadCameraMode();
    /// RegionMode of the selected region: switches the sensor's camera mode and line time.
    /// A mode the sensor is known to be in already sends nothing. False when the sensor
    /// refuses or does not confirm the mode; the region modes then stay as they were. A line
    /// time the sensor refuses after the mode puts the previous mode back (true all the same:
    /// the caller learns of that refusal from RefusedWritesOnThisThread); a sensor that
    /// refuses that too keeps the new mode, with the line time it reports.
    bool SetCameraMode(bool on);
    int32_t ReadIoState();
    bool ReadScanState(ProfileState &state);
    bool ResetSettings();

    // ---- frames (SensorControlAcquisition.cpp, SensorControlConversion.cpp) ----
    /**
     * \brief AcquisitionStart: fixes the acquisition setup, sizes the frame arrays, empties
     * the SDK's profile FIFO and starts the sensor (or, with the FrameStart trigger on
     * Software, leaves the start to the software trigger).
     *
     * Refused, with the last error set and the sensor not started: a layout the frames
     * cannot carry (a part beyond 2^31 bytes, an empty geometry, a range format other than
     * Coord3D_ABC32f, Coord3D_ABC16 and Mono16, a Mono8 intensity on profiles) and arrays
     * that cannot be allocated. While the acquisition runs a second start changes nothing
     * and succeeds. A start command the sensor refused gives RefuseSensorWrite's GC_ERR_ERROR
     * and the acquisition stays stopped.
     * \context Locked; takes the frame lock after controlMutex, so it waits for a frame in
     * progress to end and no frame starts while it drains and resizes.
     */
    GC_ERROR StartAcquisition();
    /// Reads and drops profiles until the SDK's FIFO answers empty (true), a read fails or
    /// 5 s pass (false). Frame lock held.
    bool DrainProfileFifo();
    /**
     * \brief Sets \a frame to the setup of the last start: its layout, and in profile mode
     * the views of the frame arrays; no rows yet.
     * \context The stream's acquisition thread, frame lock held.
     */
    void BeginFrame(AcquiredFrame &frame) const;
    /**
     * \brief Acquires one frame into \a frame: profiles converted into the frame arrays, or
     * one camera image, with the setup of the last start.
     * \param placement Where each profile row goes on to as soon as it is converted (a
     *        buffer that holds the whole frame, see PlaceRows); then rowsPlacedAt of the
     *        frame says so. An inactive placement leaves the rows in the arrays only.
     * \return true when \a frame holds a new frame; false at once while the acquisition
     * does not run or no stream takes frames. A frame in progress when the acquisition
     * stops ends at the first read that finds nothing (short, or none without a profile).
     * A stop that left the sensor making a frame of several profiles (SensorCompletesFrame)
     * is the exception: that frame is awaited up to a time-out from the stop, also when the
     * stop came between two frames, and once it came or was given up none is begun. What a
     * stop leaves owed is decided at the stop: a trigger after it adds nothing.
     * \context The stream's acquisition thread, frame lock held (GetFrameMutex) until the
     * frame has been filled into a buffer: the views in \a frame point into the arrays.
     */
    bool AcquireFrame(AcquiredFrame &frame, const RowPlacement &placement = RowPlacement());
    /// Gives the frame arrays the sizes of the setup. Frame lock held. \throw std::bad_alloc
    void ResizeAcquisitionBuffers();
    /**
     * \brief Converts the first \a count points of the profile arrays into row \a row (from 1)
     * of the frame arrays, and copies the row on to where an active \a placement puts it.
     * \param frame The frame \a placement was made for (its layout and array views).
     */
    void StoreProfile(int32_t count, int32_t row, float y, const AcquiredFrame &frame, const RowPlacement &placement);
    /// Guards the frame arrays and the setup; see AcquireFrame and StartAcquisition.
    std::mutex &GetFrameMutex() { return frameMutex; }
    /// The setup of the last start; frame lock held.
    const AcquisitionSetup &GetAcquisitionSetup() const { return setup; }
    /**
     * \brief The stream's acquisition thread takes frames (true) or has been told to stop
     * (false). A frame in progress ends at its next profile read once this turns false.
     *
     * A stream that starts taking frames takes none of what the sensor sent before: the SDK's
     * FIFO is emptied at once (without reading it, so a sensor that keeps sending cannot hold
     * the start up), and the first frame is not judged against the last one before.
     * \context Any thread; a start takes the frame lock, so it waits for a drain of
     * AcquisitionStart in progress.
     */
    void SetStreamActive(bool active);
    /// A count that moves whenever the acquisition starts or stops and whenever a stream
    /// starts or stops taking frames; the snapshot WaitWhileIdle waits from.
    uint64_t IdleWakes() const;
    /**
     * \brief Blocks while there is nothing to acquire (the acquisition does not run, or no
     * stream takes frames) until either changes or anything moved IdleWakes past \a wakes;
     * returns at once while frames can come.
     * \context The stream's acquisition thread, no lock held. No time-out: an idle stream
     * costs nothing.
     */
    void WaitWhileIdle(uint64_t wakes);
    /// The sensor acquires or a stream takes frames: writes of the layout's registers
    /// (geometry, pixel formats, components, chunk and GenDC switches, camera mode) are to be
    /// refused with GC_ERR_ACCESS_DENIED. Any thread.
    bool IsLayoutLocked() const { return running.load() || streamActive.load(); }

private:
    /// A typed write the SDK took: what an operation puts back or records after a refusal.
    struct TakenWrite
    {
        std::string command;  // as passed, "SetEA3Function"
        int32_t value;
    };

    /**
     * \brief Collects, while it lives, the typed writes the SDK takes (Write appends them),
     * for an operation that puts back or records what the sensor took before it refused a
     * command. Only the outermost one collects; Stop() ends collecting, so the commands that
     * put things back are not collected themselves.
     */
    class TakenWriteLog
    {
    public:
        explicit TakenWriteLog(SensorControl &control)
            : control_(control), collecting_(control.takenWrites == nullptr)
        {
            if (collecting_)
                control.takenWrites = &writes;
        }
        ~TakenWriteLog() { Stop(); }
        TakenWriteLog(const TakenWriteLog &) = delete;
        TakenWriteLog &operator=(const TakenWriteLog &) = delete;
        void Stop()
        {
            if (collecting_)
                control_.takenWrites = nullptr;
            collecting_ = false;
        }

        std::vector<TakenWrite> writes;  // oldest first

    private:
        SensorControl &control_;
        bool collecting_;
    };

    /// A trigger operation's snapshot of the wiring and its put-back (SensorControlTrigger.cpp).
    class TriggerTransaction;

    /// Region0's region along one axis in the sensor's own pixels, as the consumer had it when
    /// a decimation change rescaled it; valid until the sensor takes a write of that axis'
    /// size or offset, which makes the region the consumer's anew.
    struct RegionRequest
    {
        bool valid;
        uint64_t size;
        uint64_t offset;
    };

public:
    /// One axis a decimation rescales (SensorControlGeometry.cpp).
    struct DecimationAxis;

private:
    /// The change of one axis' decimation, with its region (controlMutex held).
    bool WriteDecimation(const DecimationAxis &axis, int32_t decimation);

    /// "SetEA3FunctionProfileEnable": line 3 and "FunctionProfileEnable". False for a command
    /// of no line 1 to 4.
    static bool SplitLineCommand(const std::string &command, int32_t &line, std::string &suffix);
    /// After a line write outside the trigger model: FollowLineStartInputs, then
    /// FollowAcquisitionActive.
    void FollowLineWrite();
    /**
     * \brief AcquisitionActive's record says what the sensor gates with, as its read finds
     * it: the first plain input whose profile enable is on (profileEnables, read where not
     * known yet, with nothing sent), or off; off while FrameStart is on. A trigger or line
     * operation may leave a profile enable on a line that is no plain input, or make a line
     * with one a plain input again. The reads are one composite read.
     */
    void FollowAcquisitionActive();
    /// FollowAcquisitionActive's rule, its reads part of the caller's composite read.
    void TakeAcquisitionActiveFromLines();
    /// The reset line from the lines' reset counters (the first that counts, else 0), as
    /// ReadEncoderResetSource finds it after its read of the functions.
    void ReadResetLine();
    /// The first line with the trigger input function, or 0 (stored functions).
    int32_t TriggerInputLine() const;
    /// The encoder LineStart triggers from on the stored functions: Encoder1 while lines 1
    /// and 2 are both encoder inputs, else Encoder2.
    int32_t EncoderOfLines() const;
    /**
     * \brief After a line write outside the trigger model (line mode or source, encoder
     * source, reset line): the LineStart record says what the sensor now triggers from, as a
     * read of the trigger would find it, with nothing sent. A line source follows the first
     * trigger input line, and with none the trigger is off; an encoder source follows the
     * encoder lines.
     */
    void FollowLineStartInputs();
    /// Reads the trigger records, the line functions and the reset line back from the sensor,
    /// the way their registers' reads refresh them.
    void RereadTriggerWiring();
    /// Refreshes the selected trigger from the sensor (locked) and returns its settings.
    TriggerSettings ReadSelectedTrigger();
    template <typename T>
    int32_t ReadTyped(const std::string &command, T &value, T (*convert)(float));
    int32_t ChooseCacheAge() const;
    /// In the start-up sequence, once the sensor has left a settings request unanswered
    /// (OSTREK_READDATAFAILED, after the SDK's second of waiting): that code, so the read
    /// fails at once instead of asking again and waiting another second. Else 0.
    int32_t SkipReadOfSilentSensor(const std::string &text) const;
    /// Before a settings read: SkipReadOfSilentSensor's code, or 0 with the \a cacheAge to
    /// ask for, after the pause that follows a write.
    int32_t BeginRead(const std::string &text, int32_t &cacheAge);
    /// Asks the SDK for \a text into \a answer (the channel's answer size, NUL-terminated):
    /// 0, or the SDK's failure, logged and noted for SkipReadOfSilentSensor.
    int32_t ReadAnswer(const std::string &text, int32_t cacheAge, char *answer);
    uint32_t MsSinceLastWrite() const;
    void PaceAfterWrite(uint32_t gapMs);
    bool Write(const std::string &command, const std::string &text, bool typed, float value);
    /// Stores a function code the sensor reported or took for \a line (1 to 4), with the
    /// line's mode and, for an output, its source.
    void RecordLineFunction(int32_t line, int32_t code);
    int32_t ReadLineProperty(const char *suffix, int32_t &value);
    bool WriteLineProperty(const char *suffix, int32_t value);
    void StartupSequence();
    void SetRunning(bool value);
    /// Sets running or streamActive and wakes WaitWhileIdle (moves IdleWakes).
    void SetIdleFlag(std::atomic<bool> &flag, bool value);
    GC_ERROR TakeAcquisitionSetup(AcquisitionSetup &next);
    /// At a frame's first profile: the Scan3d values anew when ScanConfig counted a change
    /// since they were taken. Frame lock held; takes the configuration's mutex only then.
    void RefreshScan3dValues();
    /**
     * \brief At a frame's first profile, with its picture counter: whether a profile was
     * lost between the last profile of the frame before and this one. Judged only when the
     * frame before came whole in the same run of the sensor's picture counter, and the run
     * is not one of a sensor started for one frame (each such frame starts the sensor anew,
     * so its counter may begin anywhere). Notes the frame's run for NoteFrameEnd.
     * Frame lock held.
     */
    bool LostBeforeFrame(int32_t pictureCounter);
    /**
     * \brief After a frame's last profile: a whole frame's last picture counter becomes the
     * next frame's reference. A frame that ended short (time-out, read error, lost link,
     * stream stop) leaves none: whatever was lost after its last profile belongs to it, and
     * it is incomplete already. Frame lock held.
     */
    void NoteFrameEnd(int32_t pictureCounter, bool whole);
    /**
     * \brief The sensor is started: a new run of its picture counter begins, and the next
     * frame has no reference. \a oneFrame: started for one frame only (the software
     * frame-start trigger). Any thread.
     */
    void BeginCounterRun(bool oneFrame);
    /// A stream starts taking frames: a new run, of the same sensor start as the one before.
    void BeginStreamRun();
    /// The sensor took software frame start number \a start (see softwareFrameStarts). Any
    /// thread.
    void NoteAcceptedSoftwareFrameStart(uint64_t start);
    /**
     * \brief After the acquisition was stopped, in a frame with \a rows rows so far: whether
     * the sensor goes on to complete it. So it does when the stop sent it nothing and it was
     * started for this frame: the frame has rows, or, before the stop, the sensor took a
     * software frame start that was sent after the frame before took its first profile.
     * Frame lock held.
     */
    bool SensorCompletesFrame(uint64_t rows) const;
    bool AcquireProfiles(AcquiredFrame &frame, const RowPlacement &placement);
    bool AcquireSingleProfile(AcquiredFrame &frame, const RowPlacement &placement);
    bool AcquireImage(AcquiredFrame &frame);
    int ReadProfile(ProfileState *state, int timeoutMs);

    // Read by every SDK call (consumer and acquisition threads), cleared once by
    // DetachSdkHandle before the connection is ended.
    std::atomic<void *> sdkHandle;
    SharedPtr<ScanConfig> scanConfig;
    RecursiveMutex controlMutex;
    // Set by StartAcquisition, cleared by StopAcquisition and a refused start (consumer
    // threads); read by the acquisition thread. Changed through SetRunning and
    // SetStreamActive, which wake WaitWhileIdle.
    std::atomic<bool> running{false};
    std::atomic<bool> streamActive{false};
    // Guards idleWakes; the idle acquisition thread waits on idleChanged.
    mutable std::mutex idleMutex;
    std::condition_variable idleChanged;
    uint64_t idleWakes = 0;
    bool compositeRead = false;
    bool compositeCacheFresh = false;
    // A ReadsOnly lives: the channel sends nothing (consumer thread, like the flags above).
    bool readsOnly = false;
    // What each line's profile enable holds, as the sensor last took or reported it; empty
    // until then (the start-up sequence reads none). Consumer thread, like the flags above.
    std::optional<bool> profileEnables[kLineCount];
    bool profileMode = false;
    // The consumer's region of each axis (horizontal, vertical) that a decimation change
    // rescales from; consumer thread under controlMutex.
    RegionRequest regionRequests[2] = {};
    // The sensor confirmed the camera mode profileMode shows (start-up read or a change it
    // confirmed); while false, a RegionMode write always goes to the sensor.
    bool cameraModeKnown = false;
    bool startup = true;
    // The constructor's start-up sequence runs; the sensor left one of its reads unanswered.
    bool inStartupSequence = false;
    bool startupUnanswered = false;
    std::string deviceType;
    bool zeph1Device = false;

    // frameMutex guards setup and the frame arrays: StartAcquisition (consumer thread, after
    // controlMutex) sizes them, the acquisition thread holds it from a frame's first profile
    // read until the frame is in a buffer; a stream start holds it to empty the SDK's FIFO.
    // Lock order: controlMutex or the stream's start lock, frameMutex, then the stream's
    // queue locks, a buffer's lock and the scan configuration's mutex.
    std::mutex frameMutex;
    AcquisitionSetup setup;
    std::vector<PointABC32f> pointsABC32f;
    std::vector<PointABC16> pointsABC16;
    std::vector<uint16_t> rangeMap;
    std::vector<uint8_t> image;
    std::vector<uint16_t> intensityMap;
    std::vector<double> profileX;
    std::vector<double> profileZ;
    std::vector<int32_t> profileIntensity;
    // The run of the sensor's picture counter the frames come in: moved by two at every
    // sensor start (acquisition start, software frame-start trigger) and stream start, its
    // lowest bit (kOneFrameRun) set while the sensor was started for one frame only. Any
    // thread; the acquisition thread loads it once per frame.
    static constexpr uint64_t kOneFrameRun = 1;
    std::atomic<uint64_t> counterRuns{0};
    // The run of the frame in progress (read at its first profile), and the run whose frame
    // left lastFramePictureCounter as the reference of the next (kNoRun: none); frame lock.
    static constexpr uint64_t kNoRun = UINT64_MAX;
    uint64_t frameRun = kNoRun;
    uint64_t referenceRun = kNoRun;
    int32_t lastFramePictureCounter = 0;
    // Software frame-start triggers (any thread): each takes the next number before its
    // command is sent, so that the frame it starts, which may be read before the send returns,
    // finds it taken; once the sensor took the command, acceptedSoftwareFrameStart holds the
    // highest number it took. softwareFrameStartsSeen is the number taken when the frame in
    // progress read its first profile or the FIFO was last emptied (frame lock): while an
    // accepted start has a higher number the sensor owes a frame the acquisition has not begun.
    // A start the sensor did not take owes none, also when a frame began during its send.
    // A trigger while the acquisition does not run is sent but neither numbered nor noted.
    // owedSoftwareFrameStart is acceptedSoftwareFrameStart as the stop that ended the run
    // found it (0 after a stop that stopped the sensor): the frame a stop leaves owed is that
    // of a start taken before it, whatever a trigger after it asks for.
    std::atomic<uint64_t> softwareFrameStarts{0};
    std::atomic<uint64_t> acceptedSoftwareFrameStart{0};
    std::atomic<uint64_t> owedSoftwareFrameStart{0};
    uint64_t softwareFrameStartsSeen = 0;
    // Set by a stop that sent the sensor nothing (FrameStart on Software), cleared by one that
    // stopped it; read by the acquisition thread once it sees running cleared.
    std::atomic<bool> stopLeftSensorRunning{false};

    // The open TakenWriteLog's list while an operation collects its taken writes, else null.
    // Consumer thread of the operation, like the rest of the channel's state.
    std::vector<TakenWrite> *takenWrites = nullptr;
    int64_t lastWriteTime;  // ns on the clock, of the last write the SDK took
    SensorSdk *sdk;         // not owned: outlive this object (see the constructor)
    SensorClock *clock;
    ReadbackChecker readback;
    std::mutex dataCallbackMutex;  // guards dataCallback
    DataCallback dataCallback;
};

} // namespace PovixTL
} // namespace GenTLCore
