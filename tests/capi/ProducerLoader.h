/*
 * Loads a GenTL producer library at run time and offers its functions as callable members. One
 * macro lists the function names, and the class expands it twice: once to declare a pointer for
 * each name and once to look each one up in the constructor. A caller checks loaded() before using
 * the pointers and stops using them once Unload() or the destructor has run.
 */
#pragma once

#include <string>

#include <dlfcn.h>

#include "core/GenTL.h"

namespace CapiTest {

/// The 64 GenTL functions in export order.
#define POVIX_GENTL_FUNCTIONS(X) \
    X(GCGetInfo) \
    X(GCGetLastError) \
    X(GCInitLib) \
    X(GCCloseLib) \
    X(GCReadPort) \
    X(GCWritePort) \
    X(GCGetPortURL) \
    X(GCGetPortInfo) \
    X(GCRegisterEvent) \
    X(GCUnregisterEvent) \
    X(EventGetData) \
    X(EventGetDataInfo) \
    X(EventGetInfo) \
    X(EventFlush) \
    X(EventKill) \
    X(TLOpen) \
    X(TLClose) \
    X(TLGetInfo) \
    X(TLGetNumInterfaces) \
    X(TLGetInterfaceID) \
    X(TLGetInterfaceInfo) \
    X(TLOpenInterface) \
    X(TLUpdateInterfaceList) \
    X(IFClose) \
    X(IFGetInfo) \
    X(IFGetNumDevices) \
    X(IFGetDeviceID) \
    X(IFUpdateDeviceList) \
    X(IFGetDeviceInfo) \
    X(IFOpenDevice) \
    X(DevGetPort) \
    X(DevGetNumDataStreams) \
    X(DevGetDataStreamID) \
    X(DevOpenDataStream) \
    X(DevGetInfo) \
    X(DevClose) \
    X(DSAnnounceBuffer) \
    X(DSAllocAndAnnounceBuffer) \
    X(DSFlushQueue) \
    X(DSStartAcquisition) \
    X(DSStopAcquisition) \
    X(DSGetInfo) \
    X(DSGetBufferID) \
    X(DSClose) \
    X(DSRevokeBuffer) \
    X(DSQueueBuffer) \
    X(DSGetBufferInfo) \
    X(GCGetNumPortURLs) \
    X(GCGetPortURLInfo) \
    X(GCReadPortStacked) \
    X(GCWritePortStacked) \
    X(DSGetBufferChunkData) \
    X(IFGetParentTL) \
    X(DevGetParentIF) \
    X(DSGetParentDev) \
    X(DSGetNumBufferParts) \
    X(DSGetBufferPartInfo) \
    X(DSAnnounceCompositeBuffer) \
    X(DSGetBufferInfoStacked) \
    X(DSGetBufferPartInfoStacked) \
    X(DSGetNumFlows) \
    X(DSGetFlowInfo) \
    X(DSGetNumBufferSegments) \
    X(DSGetBufferSegmentInfo)

/**
 * \brief A producer loaded the way a GenTL consumer loads one: dlopen, dlsym of all 64
 * functions, calls through the function pointers, dlclose.
 */
class Producer
{
public:
    /// Loads \a path; error() tells why when loaded() is false.
    explicit Producer(const std::string &path)
    {
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
        // the library's symbols away from libraries loaded afterwards.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            problem = dlerror();
            return;
        }
// For TLOpen this looks up "TLOpen" and casts it to PTLOpen. Only the first missing name is kept
// in problem, but the lookup goes on.
#define POVIX_BIND(name)                                                      \
    name = reinterpret_cast<P##name>(dlsym(handle, #name));                   \
    if (name == nullptr && problem.empty())                                   \
        problem = std::string("missing export ") + #name;
        POVIX_GENTL_FUNCTIONS(POVIX_BIND)
#undef POVIX_BIND
    }
    ~Producer() { Unload(); }
    Producer(const Producer &) = delete;
    Producer &operator=(const Producer &) = delete;

    // With an export missing the handle is still open, so both conditions are needed.
    bool loaded() const { return handle != nullptr && problem.empty(); }
    const std::string &error() const { return problem; }

    /// dlclose; the library's unload handlers run here. \return dlclose's result
    int Unload()
    {
        int result = 0;
        // Makes a second Unload(), or the destructor after it, do nothing and return 0.
        if (handle != nullptr)
            result = dlclose(handle);
        // The function pointers keep their old values and must not be called from here on.
        handle = nullptr;
        return result;
    }

#define POVIX_POINTER(name) P##name name = nullptr;
    POVIX_GENTL_FUNCTIONS(POVIX_POINTER)
#undef POVIX_POINTER

private:
    void *handle = nullptr;
    std::string problem;
};

} // namespace CapiTest
