// The connection's measurement readers: profiles, camera images, raw
// containers and range images, and the container decoding they share.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "sdk/COstrek.h"
#include "sdk/EthernetInterface.h"
#include "sdk/Ostrek.h"
#include "sdk/ProfilePoints.h"

namespace {

constexpr int kRangeImageBadGeometry = -5;

uint32_t NowMs()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// What is left of a reader's time-out, on the monotonic clock. A wake-up that
// finds nothing to deliver waits again for the rest, so a read never answers
// "nothing" before its time-out has run out.
class ReadDeadline
{
public:
    /// \a timeoutMs 0 looks once; kSdkEventInfinite never runs out.
    explicit ReadDeadline(uint64_t timeoutMs)
        : infinite(timeoutMs == kSdkEventInfinite),
          end(std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs))
    {
    }

    /// False once the time-out has run out (at once for 0); otherwise what
    /// to wait next, in milliseconds (at least 1, so a wait never polls).
    bool Remaining(uint64_t &ms) const
    {
        if (infinite) {
            ms = kSdkEventInfinite;
            return true;
        }
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        ms = uint64_t(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        return true;
    }

private:
    bool infinite;
    std::chrono::steady_clock::time_point end;
};

// Whether a read ends with -1000: its connection is closing, or the caller is
// a read-data callback whose own connection is closing (that disconnect
// waits for the callback).
bool ReadEnds(const std::atomic<bool> &closing)
{
    return closing.load() || EthernetInterface::CallingTransportClosing();
}

// Waits for the reader's event for what is left of the deadline, as one of
// the event's waiting readers (the writer sets the event only for those):
// \a ready is the look the reader makes once counted; the closing of the
// connection, or of the caller's own (ReadEnds), ends the wait too. False
// when nothing more is to be waited for (time-out over, a failed wait, which
// must not turn into a spin, or the read ends).
template <typename Ready>
bool WaitForMore(SdkEvent *event, WaitingReaders &readers, const std::atomic<bool> &closing,
                 const ReadDeadline &deadline, Ready &&ready)
{
    uint64_t ms = 0;
    if (!deadline.Remaining(ms))
        return false;
    EthernetInterface::CallbackWaitRegistration callbackWait(event);
    const WaitingReaders::Wake wake = readers.Wait(event, ms, [&] { return ReadEnds(closing) || ready(); });
    return wake != WaitingReaders::Wake::Failed && !EthernetInterface::CallingTransportClosing();
}

bool StartsWithContainerId(const uint8_t *data, uint32_t size)
{
    return size >= 4 && ReadU32LE(data) == CONTAINERID;
}

// A whole decimal number, nothing else (a cache text from the sensor).
bool ParseInt(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno == 0;
}

bool ParseDouble(const std::string &text, double &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

} // namespace

void COstrek::ZephScannerContainerDecode(const unsigned char *container, uint64_t size, _DECODEDSCAN *scan,
                                         _DECODEDIMAGE *image)
{
    DecodeContainer(container, size, scan, image, nullptr);
}

void COstrek::DecodeContainer(const unsigned char *container, uint64_t size, _DECODEDSCAN *scan,
                              _DECODEDIMAGE *image, DirectPoints *direct)
{
    m_decoder.SetLegacyLayout(IsZeph2LegacyLayout());
    m_decoder.ZephScannerContainerDecode(container, size, scan, image, direct);
    m_uiDecodedStatus = uint32_t(scan->ScannerState) | (uint32_t(uint8_t(scan->PllLockStatus)) << 8) |
                        (uint32_t(scan->OverTrigger) << 16) | (uint32_t(scan->FifoOverFlow) << 17) |
                        (uint32_t(scan->CRCLVDS) << 18) | (uint32_t(scan->CRCLVDSOcc) << 19) |
                        (uint32_t(scan->NoImage) << 20);
}

bool COstrek::HasRangeInformation() const
{
    return m_bRangeInformation.load();
}

void COstrek::NoteRangeInformation()
{
    m_bRangeInformation = m_LinDat.rangeInfoValid != 0;
}

void COstrek::CheckFillLevel()
{
    if (!m_debugConfig.activate)
        return;
    const uint32_t now = NowMs();
    if (now - m_uiFillCheckMs.load() <= 1000)
        return;
    m_uiFillCheckMs = now;
    // FillPercent answers 0 for a ring of size 0 rather than dividing by it.
    const double fill = m_DllFiFo.FillPercent();
    if (fill > 30.0) {
        std::ostringstream text;
        text << "Vosk2-Dll: FiFo(%): " << fill;
        Log(text.str());
    }
}

void COstrek::LinearizeAll(_DECODEDSCAN *scan)
{
    // A table file load or a new table frame replaces the table under this
    // lock; the reader holds it for the whole profile.
    std::lock_guard<std::mutex> lock(m_mtxLinDat);
    LinDatType *table = m_pLinDat.load();
    if (!m_bLinDatLoaded.load() || !table)
        return;
    // The results of Linearize either way; the prepared window only spares
    // the work that depends on the column alone.
    const uint8_t echoes = m_decoder.EchoSelection();
    if (m_LinDatWindow.Prepare(*table, scan->ColumnStep, scan->ColumnOffset))
        m_LinDatWindow.LinearizeProfile(*scan, echoes);
    else
        ForEachRawPoint(*scan, echoes, [table](int32_t, double column, double row, double *x, double *z) {
            Linearize(column, row, x, z, table);
        });
}

void COstrek::MySort(const std::vector<std::pair<double, int>> &pairs, int count, std::vector<int> &order)
{
    count = std::max(0, std::min<int>(count, int(pairs.size())));
    if (order.size() < size_t(count))
        order.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // x comes from the sensor's scale or the table and may be NaN; a plain
    // "<" is then no ordering and std::sort may run off the range. NaNs go last.
    std::sort(order.begin(), order.begin() + count, [&pairs](int a, int b) {
        const double xa = pairs[size_t(a)].first;
        const double xb = pairs[size_t(b)].first;
        if (std::isnan(xa))
            return false;
        return std::isnan(xb) || xa < xb;
    });
}

int COstrek::WriteProfilePoints(double *x, double *z, int *intensity, int *peakWidth, int capacity, bool sorted)
{
    const _DECODEDSCAN &scan = *m_pDecodedScan;
    const uint8_t selection = m_decoder.EchoSelection();
    const ProfilePointArrays out{x, z, intensity, peakWidth};
    if (!sorted)
        return WriteProfilePointsInOrder(scan, selection, out, capacity);

    // Columns with a measurement in echo 1 or 2 come out in ascending x;
    // columns without keep their places.
    const int32_t count = std::min<int32_t>(scan.ColumnCount, kMaxColumns);
    auto measured = [&scan](int32_t c) {
        return !(scan.Column[c].echo[0].z == 0.0) || !(scan.Column[c].echo[1].z == 0.0);
    };
    int n = 0;
    for (int32_t c = 0; c < count; ++c)
        if (measured(c))
            m_vSortBuffer[size_t(n++)] = {scan.Column[c].echo[0].x, int(c)};
    MySort(m_vSortBuffer, n, m_vSortOrder);
    int next = 0;
    int t = 0;
    for (int32_t c = 0; c < count && t < capacity; ++c) {
        const int32_t from = measured(c) ? m_vSortBuffer[size_t(m_vSortOrder[size_t(next++)])].second : c;
        t = WriteColumnPoints(scan, from, selection, out, t, capacity);
    }
    return t;
}

int COstrek::GetXZIExtended(double *x, double *z, int *intensity, int *peakWidth, int capacity,
                            unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer,
                            int rawBufferSize, int *pictureCounter, unsigned int *timestamp)
{
    const bool wantsPoints = x || z || intensity || peakWidth;
    if (!wantsPoints && !rawBuffer)
        return HasRangeInformation() ? -3 : -2;  // nothing to wait for: no call could deliver
    // -1 (and any negative time-out) widens to the endless wait.
    const ReadDeadline deadline(timeoutMs < 0 ? kSdkEventInfinite : uint64_t(timeoutMs));
    for (;;) {
        if (m_bClosing)
            return OSTREK_INVALIDHANDLE;
        const bool hasTable = HasRangeInformation();
        if (hasTable && m_reception.IsHeaderOK()) {
            DllFiFo::Reader reader(m_DllFiFo, m_DllFiFo.IsNewestFirst());
            if (reader.HasEntry())
                return TakeProfile(reader, x, z, intensity, peakWidth, capacity, encoder, userIO, rawBuffer,
                                   rawBufferSize, pictureCounter, timestamp);
        }
        // The event may be stale (set for an entry another read has taken):
        // whatever woke the wait, look again until the time-out is over. A
        // table that arrives broadcasts on the event.
        if (!WaitForMore(ProfileDataEvent, m_ProfileReaders, m_bClosing, deadline, [this] {
                return HasRangeInformation() && m_reception.IsHeaderOK() && m_DllFiFo.EntryCount() > 0;
            }))
            return ReadEnds(m_bClosing) ? OSTREK_INVALIDHANDLE : (hasTable ? -1 : -2);
    }
}

int COstrek::TakeProfile(DllFiFo::Reader &reader, double *x, double *z, int *intensity, int *peakWidth,
                         int capacity, unsigned int *encoder, unsigned char *userIO, unsigned char *rawBuffer,
                         int rawBufferSize, int *pictureCounter, unsigned int *timestamp)
{
    const bool wantsPoints = x || z || intensity || peakWidth;
    // The whole entry is what the FIFO holds: the live raw-data readers copy
    // from here, whatever part of it this call handed out.
    reader.RememberAsLastRead(reader.Size());
    const uint8_t *entry = reader.Data();
    const uint32_t entrySize = reader.Size();

    int result = 0;
    bool consume = false;
    if (rawBuffer && entry[0] != 0) {
        const uint32_t count = rawBufferSize > 0 ? std::min(uint32_t(rawBufferSize), entrySize) : 0;
        std::memcpy(rawBuffer, entry, count);
        result = int(count);
        consume = true;
    }
    if (wantsPoints) {
        result = 0;
        if (StartsWithContainerId(entry, entrySize)) {
            _DECODEDSCAN *scan = m_pDecodedScan.get();
            // In column order the decoder may write the points itself, in
            // the same pass as the record.
            const bool sorted = m_bSortX.load();
            DirectPoints direct;
            direct.arrays = ProfilePointArrays{x, z, intensity, peakWidth};
            direct.capacity = capacity;
            DecodeContainer(entry, entrySize, scan, &m_DecodedImage, sorted ? nullptr : &direct);
            consume = true;
            if (scan->valid) {
                if (scan->LinearizationMode == 0)
                    LinearizeAll(scan);
                if (scan->ColumnCount <= kMaxColumns) {
                    result = direct.written >= 0
                                 ? direct.written
                                 : WriteProfilePoints(x, z, intensity, peakWidth, capacity, sorted);
                    if (encoder)
                        *encoder = scan->Encoder;
                    if (userIO)
                        *userIO = scan->IOState;
                    if (pictureCounter)
                        *pictureCounter = int(ScanPictureCounter(*scan));
                    if (timestamp)
                        *timestamp = ScanTimestamp(*scan);
                }
            }
        }
    }

    CheckFillLevel();
    // The next read finds the entries behind this one without a wake-up: a
    // read waits only when the FIFO is empty.
    if (consume)
        reader.Consume();
    return result;
}

int COstrek::GetImage(char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                      unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                      unsigned int timeoutMs)
{
    if (!buffer)
        return -3;
    const ReadDeadline deadline(timeoutMs);
    for (;;) {
        if (m_bClosing)
            return OSTREK_INVALIDHANDLE;
        if (m_reception.IsHeaderOK()) {
            DllFiFo::Reader reader(m_DllFiFo, false);
            if (reader.HasEntry())
                return TakeImage(reader, buffer, bufferSize, widthX, heightZ, offsetX, offsetZ, stepX, stepZ);
        }
        if (!WaitForMore(ImageDataEvent, m_ImageReaders, m_bClosing, deadline,
                         [this] { return m_reception.IsHeaderOK() && m_DllFiFo.EntryCount() > 0; }))
            return ReadEnds(m_bClosing) ? OSTREK_INVALIDHANDLE : -1;
    }
}

int COstrek::TakeImage(DllFiFo::Reader &reader, char *buffer, int bufferSize, unsigned int *widthX,
                       unsigned int *heightZ, unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX,
                       unsigned int *stepZ)
{
    const uint8_t *entry = reader.Data();
    const uint32_t entrySize = reader.Size();
    // An image the buffer cannot hold is refused before the entry is read:
    // it stays for a call with a larger buffer, which finds it without
    // waiting, and the live values and RawData stay those of the container a
    // read last took, not of one it left.
    const uint32_t imageLength = ContainerDecoder::DeliverableImagePartLength(entry, entrySize);
    if (imageLength != 0 && (bufferSize < 0 || uint32_t(bufferSize) < imageLength))
        return -1;
    reader.RememberAsLastRead(entrySize);

    int result = 0;
    if (StartsWithContainerId(entry, entrySize)) {
        ZephScannerContainerDecode(entry, entrySize, m_pDecodedScan.get(), &m_DecodedImage);
        // A valid record with no part is one an earlier container left (an
        // entry too short to decode): no image of this entry.
        if (m_DecodedImage.valid && m_decoder.ImagePart()) {
            const uint32_t partLength = m_decoder.ImagePartLength();
            // The look above found this length; the copy never trusts that.
            if (bufferSize < 0 || uint32_t(bufferSize) < partLength)
                return -1;
            const uint32_t count = partLength - kImageDataOffset;
            std::memcpy(buffer, m_decoder.ImagePart() + kImageDataOffset, count);
            const _DECODEDSCAN &scan = *m_pDecodedScan;
            if (widthX)
                *widthX = ScanRoiXWidth(scan);
            if (heightZ)
                *heightZ = ScanRoiZHeight(scan);
            if (offsetX)
                *offsetX = ScanRoiXOffset(scan);
            if (offsetZ)
                *offsetZ = ScanRoiZOffset(scan);
            if (stepX)
                *stepX = ScanRoiXStep(scan);
            if (stepZ)
                *stepZ = ScanRoiZStep(scan);
            result = int(count);
        }
        reader.Consume();
    }
    return result;
}

int COstrek::GetRangeImage(void * /*handle*/, unsigned short *image, int imageSize, int timeoutMs,
                           bool *pictureCounterGap, int *pictureCounters, int *encoders, unsigned int *timestamps)
{
    if (pictureCounterGap)
        *pictureCounterGap = false;
    if (!HasRangeInformation()) {
        // Wait for a table as a profile read does, rather than answering at
        // once to a caller that calls again at once.
        const ReadDeadline deadline(timeoutMs < 0 ? kSdkEventInfinite : uint64_t(timeoutMs));
        while (!HasRangeInformation()) {
            if (m_bClosing)
                return OSTREK_INVALIDHANDLE;
            if (!image || !WaitForMore(ProfileDataEvent, m_ProfileReaders, m_bClosing, deadline,
                                       [this] { return HasRangeInformation(); }))
                return ReadEnds(m_bClosing) ? OSTREK_INVALIDHANDLE : -2;
        }
        // The wait may have taken a data entry's setting: the rows look first.
    }
    if (!image)
        return -3;

    // The geometry comes from the sensor's descriptor and the scales from
    // commands: a missing, non-numeric or zero value is refused here rather
    // than divided by.
    long width = 0;
    double zStart = 0.0;
    double zRange = 0.0;
    {
        const _XMLDATACASH cash = XmlDataCash();
        // A disconnect ends the wait for the descriptor: that is no fault of
        // the sensor's values.
        if (m_bClosing)
            return OSTREK_INVALIDHANDLE;
        if (!ParseInt(cash.m_strPixelXMax, width) || !ParseDouble(cash.m_strWorkingRangeZStart, zStart) ||
            !ParseDouble(cash.m_strMeasuringRangeZ, zRange))
            return kRangeImageBadGeometry;
    }
    const int rows = m_iRangeImageNrProfiles.load();
    const double xScale = m_fRangeImageXScale.load();
    const double xOffset = m_fRangeImageXOffset.load();
    const double zScale = m_fRangeImageZScale.load();
    const double zOffset = m_fRangeImageZOffset.load();
    // An image of 0 rows (a count the range-image command accepts) maps no
    // point, so only the rows below need a usable geometry and scales.
    if (rows < 0 || (rows > 0 && (width <= 0 || width > INT32_MAX || zRange <= 0.0 || !std::isfinite(xScale) ||
                                  !std::isfinite(zScale) || xScale == 0.0 || zScale == 0.0 ||
                                  !std::isfinite(xOffset) || !std::isfinite(zOffset))))
        return kRangeImageBadGeometry;
    if (imageSize < 0 || int64_t(imageSize) < int64_t(width) * rows)
        return -4;

    std::memset(image, 0, size_t(imageSize) * sizeof *image);
    std::unique_ptr<double[]> xs(new (std::nothrow) double[kMaxColumns]);
    std::unique_ptr<double[]> zs(new (std::nothrow) double[kMaxColumns]);
    if (!xs || !zs)
        return -1;

    int previous = 0;
    for (int r = 0; r < rows; ++r) {
        int pc = 0;
        // The time stamp comes out of the read itself: afterwards an image
        // read on another thread may already be decoding into the record.
        unsigned int timestamp = 0;
        const int n = GetXZIExtended(xs.get(), zs.get(), nullptr, nullptr, kMaxColumns,
                                     encoders ? reinterpret_cast<unsigned int *>(&encoders[r]) : nullptr, nullptr,
                                     timeoutMs, nullptr, 0, &pc, &timestamp);
        if (n < 0)
            return n;
        unsigned short *row = image + size_t(r) * size_t(width);
        for (int i = 0; i < n; ++i) {
            const double zv = zs[i];
            // X = Z = 0 is a point without a measurement (or without a place on
            // the table): it has no column, and the 0 it would write where the
            // range holds Z 0 would take the place of the point there.
            if (xs[i] == 0.0 && zv == 0.0)
                continue;
            if (!(zStart <= zv && zv < zStart + zRange))
                continue;
            const double col = std::trunc((xs[i] - xOffset) / xScale);
            if (!(col >= 0.0 && col < double(width)))
                continue;
            const double value = std::trunc((zv - zOffset) / zScale);
            // Low 16 bits of the truncated value; a value no integer holds
            // (a tiny scale) has no such bits and leaves the pixel alone.
            if (!(std::fabs(value) < 9.0e18))
                continue;
            row[size_t(col)] = static_cast<unsigned short>(static_cast<int64_t>(value) & 0xFFFF);
        }
        if (r > 0 && !IsNextPictureCounter(uint32_t(previous), uint32_t(pc))) {
            Log("picCount Error - old: " + std::to_string(previous) + ",  new: " + std::to_string(pc));
            if (pictureCounterGap)
                *pictureCounterGap = true;
        }
        previous = pc;
        if (pictureCounters)
            pictureCounters[r] = pc;
        if (timestamps)
            timestamps[r] = timestamp;
    }
    return 0;
}
