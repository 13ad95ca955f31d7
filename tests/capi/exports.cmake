# The real producer exports the GenTL functions and the SDK's API, nothing else.
add_test(NAME capi_producer_exports
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-exports.sh $<TARGET_FILE:PovixTL> ${CMAKE_SOURCE_DIR}/capi/GenTLExports.map)
set_tests_properties(capi_producer_exports PROPERTIES LABELS unit)
