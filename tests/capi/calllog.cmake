povix_add_test(capi_calllog_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CallLogFormatTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/LoggedServiceTest.cpp
    LIBS povix_capi)
