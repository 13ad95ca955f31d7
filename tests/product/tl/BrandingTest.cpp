// The product branding: its fixed answers, the file names and the digests of the texts it
// hands out, and the factory the library's bootstrap calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capi/ProductFactories.h"
#include "product/tl/GenApiDescriptions.h"
#include "product/tl/GenTLBrandingPovix.h"
#include "product/tl/Sha1.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;

namespace {

// One row per operation that returns text. The pointer names a member of the base class, yet a
// pointer to a virtual member still reaches the override of the object it is applied to. The
// operation string only labels a failure.
struct TextAnswer {
    const char *operation;
    std::string (GenTLBranding::*get)() const;
    const char *expected;
};

const TextAnswer kTextAnswers[] = {
    {"GetTLType", &GenTLBranding::GetTLType, "Custom"},
    {"GetLoggingEnvVar", &GenTLBranding::GetLoggingEnvVar, "POVIXTL_LOGGING"},
    {"GetLogLevelEnvVar", &GenTLBranding::GetLogLevelEnvVar, "POVIXTL_LOG_LEVEL"},
    {"GetVendorName", &GenTLBranding::GetVendorName, "Tarvik Dru GmbH"},
    {"GetModelName", &GenTLBranding::GetModelName, "Povix3D"},
    {"GetTLVersion", &GenTLBranding::GetTLVersion, "1.0.1"},
    {"GetIdPrefix", &GenTLBranding::GetIdPrefix, "Povix3D_GenTL"},
    {"GetDisplayName", &GenTLBranding::GetDisplayName, "Povix3D GenTL Producer"},
    {"GetLockFileName", &GenTLBranding::GetLockFileName, "PovixTL.lock"},
    {"GetSystemXmlFileName", &GenTLBranding::GetSystemXmlFileName, "Tarvik_Velmoq_System_1_0_0_260505134213.xml"},
    {"GetInterfaceXmlFileName", &GenTLBranding::GetInterfaceXmlFileName,
     "Tarvik_Velmoq_Interface_1_0_0_260505134213.xml"},
    {"GetDeviceXmlFileName", &GenTLBranding::GetDeviceXmlFileName, "Tarvik_Velmoq_Localdevice_1_0_0_260505134213.xml"},
    {"GetDataStreamXmlFileName", &GenTLBranding::GetDataStreamXmlFileName,
     "Tarvik_Velmoq_Datastream_1_0_0_260505134213.xml"},
    {"GetRemoteDeviceXmlFileName", &GenTLBranding::GetRemoteDeviceXmlFileName,
     "Tarvik_Velmoq_Remotedevice_1_0_0_260505134213.xml"},
    {"GetRemoteDeviceXmlFilePrefix", &GenTLBranding::GetRemoteDeviceXmlFilePrefix, "Tarvik_Velmoq_Remotedevice_"},
};

// A table of its own is needed because the return type is part of a member pointer's type, so bool
// and string operations cannot share one.
struct FlagAnswer {
    const char *operation;
    bool (GenTLBranding::*get)() const;
    bool expected;
};

const FlagAnswer kFlagAnswers[] = {
    {"SpareFlagA", &GenTLBranding::SpareFlagA, true},
    {"SpareFlagB", &GenTLBranding::SpareFlagB, true},
    {"IsMultiPartSupported", &GenTLBranding::IsMultiPartSupported, true},
    {"IsCompositeBufferSupported", &GenTLBranding::IsCompositeBufferSupported, false},
    {"HasTLSpecificStreamThreadPriority", &GenTLBranding::HasTLSpecificStreamThreadPriority, true},
    {"HasTLSpecificEventThreadPriority", &GenTLBranding::HasTLSpecificEventThreadPriority, false},
    {"IsParameterCheckRelaxed", &GenTLBranding::IsParameterCheckRelaxed, false},
    {"CloseLibraryOnUnload", &GenTLBranding::CloseLibraryOnUnload, true},
    {"AllowAnnounceDuringAcquisition", &GenTLBranding::AllowAnnounceDuringAcquisition, false},
    {"AcceptStopWhenNotStarted", &GenTLBranding::AcceptStopWhenNotStarted, false},
    {"CallsBufferFilledHook", &GenTLBranding::CallsBufferFilledHook, false},
};

// Ties together the operation that serves a description, the one that gives its digest, and the
// stored text both must agree with.
struct DescriptionAnswer {
    const char *module;
    std::string (GenTLBranding::*text)() const;
    std::vector<uint8_t> (GenTLBranding::*digest)() const;
    // A pointer to a data member, applied to GenApiTexts(). It catches a branding that serves
    // another module's text with a digest that fits that text.
    const std::string GenApiTextSet::*served;
};

const DescriptionAnswer kDescriptions[] = {
    {"system", &GenTLBranding::GetSystemXml, &GenTLBranding::GetSystemXmlSha1, &GenApiTextSet::SystemXml},
    {"interface", &GenTLBranding::GetInterfaceXml, &GenTLBranding::GetInterfaceXmlSha1, &GenApiTextSet::InterfaceXml},
    {"local device", &GenTLBranding::GetDeviceXml, &GenTLBranding::GetDeviceXmlSha1, &GenApiTextSet::LocalDeviceXml},
    {"data stream", &GenTLBranding::GetDataStreamXml, &GenTLBranding::GetDataStreamXmlSha1,
     &GenApiTextSet::DataStreamXml},
    {"remote device", &GenTLBranding::GetRemoteDeviceXml, &GenTLBranding::GetRemoteDeviceXmlSha1,
     &GenApiTextSet::RemoteDeviceXml},
};

} // namespace

TEST(ProductBranding, FixedAnswers)
{
    const GenTLBrandingPovix branding;
    for (const TextAnswer &a : kTextAnswers) {
        SCOPED_TRACE(a.operation);
        // The brackets are required, since a call binds tighter than the .* operator.
        EXPECT_EQ((branding.*a.get)(), a.expected);
    }
    for (const FlagAnswer &a : kFlagAnswers) {
        SCOPED_TRACE(a.operation);
        EXPECT_EQ((branding.*a.get)(), a.expected);
    }
    EXPECT_EQ(branding.GetInterfaceTLVersionMajor(), 0u);
    EXPECT_EQ(branding.GetInterfaceTLVersionMinor(), 0u);
    EXPECT_EQ(branding.GetDiscoveryTimeout(), UINT64_MAX) << "no limit, not 0";
    EXPECT_EQ(branding.GetDefaultAuxBufferCount(), 0u);
    // The same 1, 0, 0 stands in the XML file names of kTextAnswers, so a version change has to
    // touch both places to keep them in step.
    EXPECT_EQ(branding.GetXmlVersionMajor(), 1);
    EXPECT_EQ(branding.GetXmlVersionMinor(), 0);
    EXPECT_EQ(branding.GetXmlVersionSubMinor(), 0);
    EXPECT_EQ(branding.GetProbeIdSeparator(), 35);
    EXPECT_EQ(branding.GetCustomStreamId("dev", "0"), "");
    EXPECT_EQ(branding.GetInterfaceDisplayName("Interface", "display"), "");
    EXPECT_EQ(branding.GetDeviceDisplayName("12345_678", "vendor", "model"), "");
    EXPECT_TRUE(branding.GetInterfaceProbeKeys().empty());
    EXPECT_TRUE(branding.GetStreamProbeKeys().empty());
}

// Only "ip" is probed directly; nothing selects among listed devices. The device's ID is
// its tag's, never one composed from the prefix.
TEST(ProductBranding, ProbeKeysAndDeviceIds)
{
    const GenTLBrandingPovix branding;
    EXPECT_EQ(branding.GetDeviceProbeKeys(true), std::vector<std::string>{"ip"});
    EXPECT_TRUE(branding.GetDeviceProbeKeys(false).empty());
    // The third argument equals the part of the ID before the underscore, so a result cut down to
    // it or joined with the vendor would show.
    EXPECT_EQ(branding.GetCustomDeviceId("12345_678", "Tarvik Dru GmbH", "12345"), "12345_678");
    EXPECT_EQ(branding.GetCustomDeviceId("", "Tarvik Dru GmbH", "12345"), "");
}

// A digest that does not match its text makes every consumer reject the description.
TEST(ProductBranding, EachDigestIsTheSha1OfTheTextItServes)
{
    const GenTLBrandingPovix branding;
    // The ASSERT checks in this loop leave the whole test, so after a fatal failure the later
    // modules are not examined.
    for (const DescriptionAnswer &d : kDescriptions) {
        SCOPED_TRACE(d.module);
        const std::string text = (branding.*d.text)();
        // Needed because an empty text has a valid SHA-1 too, so the digest comparison alone would
        // accept it.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text, GenApiTexts().*d.served);
        // Compares a second call with the copy from the first; a text that varied between calls
        // could not keep matching one digest.
        EXPECT_EQ((branding.*d.text)(), text) << "the same content on every call";
        const std::vector<uint8_t> digest = (branding.*d.digest)();
        // A SHA-1 digest is 20 bytes long, in raw form and not as hexadecimal text.
        ASSERT_EQ(digest.size(), 20u);
        // The digest is computed again from the text the branding returned, so it is tied to the
        // very bytes a consumer receives.
        EXPECT_EQ(digest, Sha1Of(text));
    }
}

// The texts are built once: a rebuild gives the same bytes, so the digests computed at
// load stay those of what every later call serves.
TEST(ProductBranding, TextsAreStableAcrossBuilds)
{
    // Each builder runs again and is compared with the stored result. Anything that changes
    // between runs, such as a time, a counter or a pointer's value, would show up here if it got
    // into the text.
    EXPECT_EQ(BuildSystemXml(), GenApiTexts().SystemXml);
    EXPECT_EQ(BuildInterfaceXml(), GenApiTexts().InterfaceXml);
    EXPECT_EQ(BuildLocalDeviceXml(), GenApiTexts().LocalDeviceXml);
    EXPECT_EQ(BuildDataStreamXml(), GenApiTexts().DataStreamXml);
    EXPECT_EQ(BuildRemoteDeviceXml(), GenApiTexts().RemoteDeviceXml);
}

TEST(ProductBranding, FactoryMakesTheProductBranding)
{
    // The factory returns the base type, so the concrete class has to be checked at run time.
    const SharedPtr<GenTLBranding> made = CreateBranding();
    // Stops here on an empty pointer, because made-> below would dereference it.
    ASSERT_TRUE(made);
    // The cast gives null when the factory made some other GenTLBranding, which the pointer check
    // above cannot tell.
    EXPECT_NE(dynamic_cast<GenTLBrandingPovix *>(made.Get()), nullptr);
    EXPECT_EQ(made->GetIdPrefix(), "Povix3D_GenTL");
}
