#include "core/DefaultBranding.h"

namespace GenTLCore {

namespace {

// The one instance lives in the library's own storage. Constant-initialised: whole before any
// static initialiser runs, and nothing is made on a first use (which a fork could meet half
// done). Never destroyed before the process ends, for a late static destructor may still ask;
// nor allocated, so an unload leaves nothing behind.
union DefaultInstance
{
    constexpr DefaultInstance() : branding() {}
    ~DefaultInstance() {}

    DefaultBranding branding;
};

DefaultInstance defaultInstance;

} // namespace

DefaultBranding *DefaultBranding::Instance()
{
    return &defaultInstance.branding;
}

} // namespace GenTLCore
