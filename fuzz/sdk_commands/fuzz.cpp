// Command texts as a consumer writes them: the SDK's own commands on a
// connection without a transport, the library-wide settings of the null
// handle, the value parsers, and the pixel conversion over a table whose
// range information comes from the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/PixelConversion.h"
#include "sdk/Singelton.h"

namespace {

template <typename T> T Take(const uint8_t *&data, size_t &size)
{
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

void Commands(const std::string &text)
{
    static COstrek *connection = new COstrek();  // no transport: every send answers -1
    // A replay reads files and the matrix save writes one: not for a fuzzer.
    if (text.compare(0, 10, "uploadfile") == 0 || text.compare(0, 13, "SaveMatrixBin") == 0)
        return;
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    connection->WriteData(copy.data(), static_cast<unsigned int>(text.size()));
    std::string command = text;
    std::string value;
    int number = 0;
    float real = 0;
    COstrek::readCmdStrValue(command, value);
    COstrek::readCmdIntValue(command, number);
    COstrek::readCmdFloatValue(command, real);
}

void Settings(const std::string &text)
{
    Ostrek_WriteData(nullptr, text.c_str(), static_cast<int>(text.size()));
    Singelton &table = Singelton::getInstance();
    table.m_uiFifoSize = Singelton::kDefaultFifoSize;
    table.m_uiScannerBufferSize = Singelton::kDefaultScannerBufferSize;
    table.m_bProductionMode = false;
}

void Conversion(const uint8_t *data, size_t size)
{
    LinDatType table{};
    table.z_start = Take<float>(data, size);
    table.z_range = Take<float>(data, size);
    table.x_range_at_start = Take<float>(data, size);
    table.x_range_at_end = Take<float>(data, size);
    // Small sizes keep one input fast; the search refuses large ones itself.
    table.rangeValues[1] = Take<int32_t>(data, size) % 300;
    table.rangeValues[2] = Take<int32_t>(data, size) % 300;
    const double x1 = Take<double>(data, size), z1 = Take<double>(data, size);
    const double x2 = Take<double>(data, size), z2 = Take<double>(data, size);
    const uint8_t outside = Take<uint8_t>(data, size);
    const LinearizePoint linearize = [outside](double column, double row, double *x, double *z) {
        if ((static_cast<int>(column) + static_cast<int>(row)) % 7 == outside % 7)
            return 1;
        *x = -51.2 + 0.05 * column + 0.002 * row;
        *z = 80 + 0.001 * column + 0.04 * row;
        return 0;
    };
    PixelWindow window;
    ConvertMmToPixWindow(table, linearize, x1, z1, x2, z2, window);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 3;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (mode == 0)
        Commands(text);
    else if (mode == 1)
        Settings(text);
    else
        Conversion(data + 1, size - 1);
    return 0;
}
