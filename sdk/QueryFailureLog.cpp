#include "sdk/QueryFailureLog.h"

#include <algorithm>

void QueryFailureLog::Note(const std::string &call, const char *why, uint64_t nowMs, std::vector<std::string> &lines)
{
    if (!why) {
        if (m_uiFailed == 0)
            return;
        lines.push_back(call + " answered again, after " + std::to_string(m_uiFailed) + " failed queries in " +
                        std::to_string((nowMs - m_uiRunStartMs) / 1000) + " s");
        m_written.clear();
        m_uiFailed = 0;
        m_uiUnwritten = 0;
        return;
    }
    if (m_uiFailed++ == 0) {
        m_uiRunStartMs = nowMs;
        m_uiCountWrittenMs = nowMs;
    }
    std::string key = call + " failed: " + why;
    if (std::find(m_written.begin(), m_written.end(), key) == m_written.end()) {
        lines.push_back(key);
        m_written.push_back(std::move(key));
        return;
    }
    ++m_uiUnwritten;
    if (nowMs - m_uiCountWrittenMs >= kSummaryEveryMs) {
        lines.push_back(std::to_string(m_uiUnwritten) + " more failed queries, repeats of the failures above, in " +
                        std::to_string((nowMs - m_uiCountWrittenMs) / 1000) + " s; still failing");
        m_uiUnwritten = 0;
        m_uiCountWrittenMs = nowMs;
    }
}
