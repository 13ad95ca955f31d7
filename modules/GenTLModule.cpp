/*
 * Joins both bases on one lock by answering with the handle lock.
 */
#include "modules/GenTLModule.h"

namespace GenTLCore {

GenTLModule::GenTLModule() = default;

GenTLModule::~GenTLModule() = default;

const RecursiveMutex &GenTLModule::GetModuleMutex()
{
    return GetHandleMutex();
}

} // namespace GenTLCore
