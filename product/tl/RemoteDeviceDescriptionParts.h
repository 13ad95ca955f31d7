#pragma once

#include <cstdint>
#include <string>

#include "product/tl/GenApiNode.h"

namespace GenTLCore {
namespace PovixTL {

/*
 * The remote device description is assembled from these pieces, in this order: structure
 * and the transport-layer and device-control features (RemoteDeviceDescription.cpp), image
 * format and acquisition (RemoteDeviceImageAcquisition.cpp), then IO lines, timer, encoder,
 * profile, chunk data and Scan3d (RemoteDeviceIoChunkScan3d.cpp), then the register nodes.
 */

/// The remote device port every register node names.
extern const char *const RemoteDevicePort;

/// A feature node with the texts every remote device feature carries: ToolTip (also the
/// Description), DisplayName, NameSpace (\a standard: Standard, else Custom) and Visibility.
GenApiNode RemoteFeature(GenApiKind kind, const char *name, bool standard, const char *visibility,
                         const char *displayName, const char *toolTip);
/// An enumeration entry: NameSpace Standard unless \a custom, DisplayName \a displayName or
/// else the entry's name.
GenApiNode RemoteEntry(const char *name, int64_t value, const char *toolTip, const char *displayName = nullptr,
                       bool custom = false);
/// An auxiliary node (NameSpace Custom, Invisible).
GenApiNode AuxNode(GenApiKind kind, const char *name);
/**
 * \brief A feature on a register whose writable values RemoteDeviceRegisterDomains gives:
 * its kind (Enumeration, Boolean, Integer, Float, Command), its pValue, its entries with their
 * pIsAvailable, its Min and Max (or pMin and pMax), its pIsAvailable and pIsLocked and a
 * read-only ImposedAccessMode all come from that table, the one the write handlers check
 * against. The caller adds the rest (other access modes, texts beyond the ToolTip).
 */
GenApiNode DomainFeature(const char *name, bool standard, const char *visibility, const char *displayName,
                         const char *toolTip);
/// The pIsAvailable, pIsLocked and read-only access RemoteDeviceRegisterDomains gives
/// \a feature, on a node built otherwise (ChunkEnable, whose value is chosen by its selector).
void ApplyFeatureConditions(GenApiNode &node, const char *feature);
/// The node \a name of RemoteDeviceConditions, as the write handlers evaluate it.
GenApiNode ConditionNode(const char *name);
/// The auxiliary nodes that choose \a feature's indexed limits (pMin first, then pMax).
void AddIndexedLimitNodes(GenApiDocument &doc, const char *feature);

void AddImageFormatFeatures(GenApiDocument &doc);
void AddAcquisitionFeatures(GenApiDocument &doc);
void AddDigitalIOFeatures(GenApiDocument &doc);
void AddTimerFeatures(GenApiDocument &doc);
void AddEncoderFeatures(GenApiDocument &doc);
void AddProfileFeatures(GenApiDocument &doc);
void AddChunkDataFeatures(GenApiDocument &doc);
void AddScan3dFeatures(GenApiDocument &doc);
/// Auxiliary nodes that no other node references; they stay in the text.
void AddUnreferencedNodes(GenApiDocument &doc);
/// The three chunk value registers (picture counter, encoder, user IO) on their chunk ports.
void AddChunkValueRegisters(GenApiDocument &doc);
/// The register of the Scan3d chunk port.
void AddChunkScan3dDummyRegister(GenApiDocument &doc);
void AddChunkPorts(GenApiDocument &doc);

} // namespace PovixTL
} // namespace GenTLCore
