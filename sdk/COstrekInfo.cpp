#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"

namespace {

// GetInfo's own codes (they differ from the property reads' on purpose: the
// sensor's tools print them).
constexpr int kInfoBadBuffer = -2;
constexpr int kInfoNoData = -3;
constexpr int kInfoNoReply = -4;
constexpr int kInfoNoSync = -5;
constexpr int kInfoUnknownKind = -6;

void AppendLine(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void AppendLine(std::string &out, const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

} // namespace

int COstrek::GetSettings(std::string request, unsigned char *buffer, unsigned int bufferSize, int *length,
                         const char *call)
{
    const std::string named = call ? std::string(call) : "ReadData " + request.substr(0, request.find('\r'));
    QueryOutcome outcome;
    int result = OSTREK_READDATAFAILED;
    {
        // From the request to the copy of its reply: no other exchange's
        // reply takes the area's place meanwhile.
        const Exchange exchange(*this);
        uint64_t number = 0;
        outcome = Ask(exchange, AnswerKind::Reply,
                      [&] {
                          SentRequests sent;
                          WriteCommand(&request[0], static_cast<unsigned int>(request.size()), &sent);
                          return sent[AnswerKind::Reply];
                      },
                      &number);
        if (outcome == QueryOutcome::Answered) {
            HeldLock<std::mutex> lock(m_mtxXmlReply);
            // The reply taken for its own, not one that came after it, which
            // no one asked for (it would be in the area now).
            if (m_uiXmlRepliesStored != number) {
                outcome = QueryOutcome::NotKnownOwn;
            } else {
                // The area keeps one zero byte behind the text region, so the
                // text ends inside the area even when a reply fills the whole
                // region.
                const char *text = reinterpret_cast<const char *>(m_ucXmlReply.get() + 8);
                const size_t n = strnlen(text, kXmlReplyTextBytes);
                if (n == 0) {
                    result = OSTREK_READDATAFAILED;
                } else if (!buffer || uint64_t(n) + 1 > bufferSize) {
                    result = OSTREK_READDATASMALLBUFFER;
                } else {
                    std::memcpy(buffer, text, n);
                    buffer[n] = 0;
                    if (length)
                        *length = static_cast<int>(n);
                    result = 0;
                }
            }
        }
    }
    // Written with no lock held that the transport takes.
    NoteQuery(named.c_str(), AnswerKind::Reply, outcome);
    return outcome == QueryOutcome::Answered ? result : OSTREK_READDATAFAILED;
}

int COstrek::GetInfo(void * /*handle*/, char *buffer, int bufferSize, char *kind)
{
    if (!buffer || bufferSize < 1)
        return kInfoBadBuffer;
    if (!kind)
        return kInfoUnknownKind;
    std::string lowered(kind);
    for (char &c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char *out = reinterpret_cast<unsigned char *>(buffer);
    const unsigned int size = static_cast<unsigned int>(bufferSize);

    if (lowered.empty() || lowered == "text") {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(m_mtxLinDat);
            if (!m_LinDat.rangeInfoValid)
                return kInfoNoData;
            AppendLine(text, "[general]\r\n");
            AppendLine(text, "sn=%lu\r\n", static_cast<unsigned long>(m_LinDat.serialNumber));
            AppendLine(text, "z_start=%.3f\r\n", double(m_LinDat.z_start));
            AppendLine(text, "z_range=%.3f\r\n", double(m_LinDat.z_range));
            AppendLine(text, "x_range_at_start=%.3f\r\n", double(m_LinDat.x_range_at_start));
            AppendLine(text, "x_range_at_end=%.3f\r\n", double(m_LinDat.x_range_at_end));
            AppendLine(text, "widthX=%u\r\n", static_cast<unsigned>(m_LinDat.rangeValues[1]));
            AppendLine(text, "widthZ=%u\r\n", static_cast<unsigned>(m_LinDat.rangeValues[2]));
        }
        if (uint64_t(text.size()) + 1 > size)
            return kInfoBadBuffer;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }
    if (lowered == "lintable") {
        std::lock_guard<std::mutex> lock(m_mtxLinDat);
        if (!m_pLinDatCopy)
            return kInfoNoData;
        if (static_cast<uint32_t>(m_iLinDatCopySize) > size)
            return kInfoBadBuffer;
        std::memcpy(buffer, m_pLinDatCopy.get(), static_cast<size_t>(m_iLinDatCopySize));
        return m_iLinDatCopySize;
    }
    if (lowered == "sync") {
        char request[sizeof kSyncRequest];
        std::memcpy(request, kSyncRequest, sizeof request);
        QueryOutcome outcome;
        {
            const Exchange exchange(*this);
            // In echo mode the write follows the request with a sync request
            // of its own: once that one's answer is in, so is the earlier one's.
            outcome = Ask(exchange, AnswerKind::Sync, [&] {
                SentRequests sent;
                WriteCommand(request, sizeof request - 1, &sent);
                return sent[AnswerKind::Sync];
            });
        }
        NoteQuery("GetInfo sync", AnswerKind::Sync, outcome);
        return outcome == QueryOutcome::Answered ? 1 : kInfoNoSync;
    }

    struct Query
    {
        const char *kind;
        const char *logLine;
        const char *request;
    };
    // The trailing blanks of two log lines are the sensor tools' own texts.
    static const Query kQueries[] = {
        {"xml", "calling XML", "get_xmldescriptor\r"},
        {"settingsdefault", "calling Settings Default", "GetSettings=0\r"},
        {"settings1", "calling Settings 1", "GetSettings=1\r"},
        {"settings2", "calling Settings 2 ", "GetSettings=2\r"},
        {"settings3", "calling Settings 3 ", "GetSettings=3\r"},
    };
    for (const Query &q : kQueries) {
        if (lowered != q.kind)
            continue;
        Log(q.logLine);
        int length = 0;
        const int result = GetSettings(q.request, out, size, &length, (std::string("GetInfo ") + q.kind).c_str());
        if (result == OSTREK_READDATAFAILED)
            return kInfoNoReply;
        if (result != 0)
            return kInfoBadBuffer;
        return lowered == "xml" ? length : 0;
    }
    return kInfoUnknownKind;
}
