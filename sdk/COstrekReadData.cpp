#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/PropertyText.h"

void COstrek::AddReadCommandToMap(std::string name, ReaderQuery query, PropertyReader reader)
{
    for (const std::string &key : {name, name + "\r", "Get" + name, "Get" + name + "\r"})
        ReadCommandMap[key] = ReadCommand{query, reader};
}

const COstrek::ReadCommand *COstrek::FindReadCommand(const char *name, std::string &key) const
{
    if (!name)
        return nullptr;
    key.assign(name);
    const auto it = ReadCommandMap.find(key);
    return it != ReadCommandMap.end() ? &it->second : nullptr;
}

int COstrek::AnswerRead(const ReadCommand *command, const char *name, char *buffer, int size, int cacheMode,
                        int readerMode)
{
    unsigned char *out = reinterpret_cast<unsigned char *>(buffer);
    // Sizes compare as unsigned numbers in the readers; a negative size is
    // taken as no room at all, so nothing is ever written for it.
    const unsigned int room = (size < 0 || !buffer) ? 0u : static_cast<unsigned int>(size);
    if (name && cacheMode >= 0 && m_debugConfig.activate)
        Log(std::string("Read property: ") + name);
    if (command)
        return command->read(out, room, readerMode);
    if (room == 0)
        return OSTREK_READDATASMALLBUFFER;
    out[0] = 0;
    return OSTREK_READDATAFEATURENOTDEFINED;
}

int COstrek::ReadData(char *name, char *buffer, int size, int cacheMode)
{
    // A read-data callback of this connection takes no family mutex: it runs
    // beside the family's reads on other threads, with a key of its own.
    std::string ownKey;
    std::string &key = IsOwnTransportThread() ? ownKey : m_strReadDataKey;
    return AnswerRead(FindReadCommand(name, key), name, buffer, size, cacheMode, cacheMode);
}

bool COstrek::ReadDataWithoutQuery(char *name, char *buffer, int size, int cacheMode, int &result)
{
    const ReadCommand *command = FindReadCommand(name, m_strQuietReadKey);
    const ReaderQuery query = command ? command->query : ReaderQuery::Never;
    if (query == ReaderQuery::Always || (query == ReaderQuery::WhenRefreshing && cacheMode == 0))
        return false;
    int readerMode = cacheMode;
    if (query == ReaderQuery::WhenRefreshing && cacheMode > 0) {
        if (!IsCacheYoungerThan(cacheMode))
            return false;
        // Read as it is (below -1 gives what above 0 gives from a young
        // cache): the gate cannot find it too old a moment later and ask the
        // sensor after all.
        readerMode = -2;
    }
    result = AnswerRead(command, name, buffer, size, cacheMode, readerMode);
    return true;
}

int COstrek::CopyCachedText(const std::string _XMLDATACASH::*member, unsigned char *buffer, unsigned int size) const
{
    // Copied under the cache lock: the transport thread swaps the record in
    // whole, never while a reader copies one of its texts.
    std::lock_guard<std::mutex> lock(m_mtxXmlCache);
    const std::string &text = m_XmlDataCash.*member;
    if (text.empty())
        return OSTREK_READDATAFEATURENOTDEFINED;
    return CopyText(text, buffer, size);
}

int COstrek::CopyMemberVariableToReturnBufferXmlOnly(const std::string _XMLDATACASH::*member, unsigned char *buffer,
                                                     unsigned int size, int cacheMode)
{
    const int gate = CheckCashTimeout(cacheMode);
    if (gate != 0)
        return gate;
    if (cacheMode == -1) {
        {
            std::lock_guard<std::mutex> lock(m_mtxXmlCache);
            if ((m_XmlDataCash.*member).empty())
                return OSTREK_READDATAFEATURENOTDEFINED;
        }
        return NotInThisMode(buffer, size);
    }
    return CopyCachedText(member, buffer, size);
}

int COstrek::CopyRawBufferToReturnBuffer(unsigned int partId, unsigned char *buffer, unsigned int size,
                                         int cacheMode)
{
    const int gate = CheckCashTimeout(cacheMode);
    if (gate != 0)
        return gate;
    if (cacheMode != -1)
        return NotInThisMode(buffer, size);
    return WithLastReadContainer([&](const uint8_t *container, uint32_t length) -> int {
        if (!container || length < 8)
            return OSTREK_READDATAFAILED;
        // Sizes come from the sensor: never walk past the entry actually held.
        const uint64_t total = std::min<uint64_t>(ReadU32LE(container + 4), length);
        uint64_t offset = 8;
        while (offset + 8 <= total) {
            const uint32_t id = ReadU32LE(container + offset);
            const uint32_t partLength = ReadU32LE(container + offset + 4);
            if (partLength < 8 || offset + partLength > total)
                return OSTREK_READDATAFAILED;
            if (id == partId) {
                if (size <= partLength || !buffer)
                    return OSTREK_READDATASMALLBUFFER;
                std::memcpy(buffer, container + offset, partLength);
                return 0;
            }
            offset += partLength;
        }
        return OSTREK_READDATAFAILED;
    });
}

int COstrek::WithLastReadContainer(const std::function<int(const uint8_t *, uint32_t)> &copy)
{
    // The FIFO holds the writer off while the entry is copied, and kept the
    // entry aside if the writer has since needed its place in the ring.
    return m_DllFiFo.WithLastRead(copy);
}
