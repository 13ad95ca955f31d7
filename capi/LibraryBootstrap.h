#pragma once

#include "capi/GenTLSrv.h"
#include "capi/ProductFactories.h"

namespace GenTLCore {

/*
 * Load and unload of the library. A static initialiser in LibraryBootstrap.cpp runs
 * InitLibraryStatics, registers ReleaseLibraryStatics as this library's exit handler and
 * sets GenTLSrvInstance from GetGenTLSrv with the product's factories. Nothing here throws:
 * a failure leaves the library without a service.
 *
 * Unload happens in two steps. The first successful GCInitLib registers a second exit
 * handler; registered after every static object of the library was built, it runs before
 * any of them is destroyed (the SDK's facade among them), clears GenTLSrvInstance, quiets
 * the logger and the error store and closes the library (devices, streams, their threads)
 * while everything it uses still exists. ReleaseLibraryStatics runs last and deletes the
 * services and singletons.
 *
 * In a process forked from one that had the library initialised, both steps run too (the
 * exit handlers are inherited) but find nothing to close: the fork handlers (core/
 * ForkHandling.h) have made the library forget the modules, threads and locks of the other
 * process, which are never closed, joined or destroyed here (see GenTLLibrary). The end
 * returns promptly whatever the other process's threads were doing at the fork.
 *
 * \context Loading and unloading run on one thread while no export call is in progress.
 */

/// Counts a user of the library-wide singletons; the first one creates them.
void InitLibraryStatics() noexcept;
/// The exit handler: the last user finalises and deletes services and singletons.
void ReleaseLibraryStatics() noexcept;
/**
 * \brief The active service, built on the first call only (later calls return the first
 * answer, null included).
 * \return the logging service when the branding's logging variable exists, else the direct
 *         service; null when a singleton, a factory or memory was missing
 */
GenTLSrv *GetGenTLSrv(const ProductFactories &factories) noexcept;

} // namespace GenTLCore
