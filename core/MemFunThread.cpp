/*
 * Runs the owned executor, if any, and deletes it at destruction.
 */
#include "core/MemFunThread.h"

namespace GenTLCore {

MemFunThread::~MemFunThread()
{
    delete executor_;
}

void MemFunThread::Run()
{
    if (executor_ != nullptr)
        executor_->Execute();
}

} // namespace GenTLCore
