#include "product/tl/GenApiDescriptions.h"

#include "product/tl/Sha1.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// All five file names share the file version 1.0.0 and one time stamp.
std::string FileName(const char *moduleWord)
{
    return std::string("Tarvik_Velmoq_") + moduleWord + "_1_0_0_260505134213.xml";
}

GenApiTextSet BuildTexts()
{
    GenApiTextSet set;
    set.systemFileName = FileName("System");
    set.interfaceFileName = FileName("Interface");
    set.localDeviceFileName = FileName("Localdevice");
    set.dataStreamFileName = FileName("Datastream");
    set.remoteDeviceFileName = FileName("Remotedevice");
    set.remoteDeviceFileStem = "Tarvik_Velmoq_Remotedevice_";
    set.SystemXml = BuildSystemXml();
    set.InterfaceXml = BuildInterfaceXml();
    set.LocalDeviceXml = BuildLocalDeviceXml();
    set.DataStreamXml = BuildDataStreamXml();
    set.RemoteDeviceXml = BuildRemoteDeviceXml();
    set.systemSha1 = Sha1Of(set.SystemXml);
    set.interfaceSha1 = Sha1Of(set.InterfaceXml);
    set.localDeviceSha1 = Sha1Of(set.LocalDeviceXml);
    set.dataStreamSha1 = Sha1Of(set.DataStreamXml);
    set.remoteDeviceSha1 = Sha1Of(set.RemoteDeviceXml);
    return set;
}

// Builds the texts while the library loads, before any GenTL function can run. The
// function-local object also serves a caller from another static initialiser that runs
// first, so the order of initialisation between files does not matter.
[[maybe_unused]] const GenApiTextSet &textsAtLoad = GenApiTexts();

} // namespace

const GenApiTextSet &GenApiTexts()
{
    static const GenApiTextSet texts = BuildTexts();
    return texts;
}

} // namespace PovixTL
} // namespace GenTLCore
