# The tests' producer: the framework layers, this C interface and the fake product in one
# shared object named like a .cti, loaded by the consumer tests with dlopen exactly as a
# GenTL consumer loads the real one. The fake product's sources live in tests/fake.
file(GLOB capi_fake_sources ${CMAKE_SOURCE_DIR}/tests/fake/*.cpp)
if(TARGET povix_capi AND TARGET povix_stream AND capi_fake_sources)
    set(capi_producer_objects
        $<TARGET_OBJECTS:povix_core> $<TARGET_OBJECTS:povix_modules> $<TARGET_OBJECTS:povix_stream>
        $<TARGET_OBJECTS:povix_capi> $<TARGET_OBJECTS:povix_fake>)
    foreach(variant povix_test_producer povix_test_producer_noservice)
        add_library(${variant} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/TestProducer.cpp ${capi_producer_objects})
        set_target_properties(${variant} PROPERTIES PREFIX "" SUFFIX ".cti")
        target_link_libraries(${variant} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
        # Only the 64 GenTL functions leave the library, as from the real one.
        target_link_options(${variant} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/capi/GenTLExports.map)
        set_property(TARGET ${variant} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/capi/GenTLExports.map)
        if(NOT POVIX_SANITIZE AND NOT POVIX_TSAN AND NOT POVIX_FUZZ)
            target_link_options(${variant} PRIVATE -Wl,--no-undefined)
        endif()
    endforeach()
    target_compile_definitions(povix_test_producer_noservice PRIVATE POVIX_TEST_PRODUCER_FAILING_FACTORY)
endif()

if(TARGET povix_test_producer)
    # The consumer side links none of the layers: it reaches the producer only through dlopen.
    povix_add_test(capi_consumer_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ConsumerTest.cpp
        LIBS ${CMAKE_DL_LIBS}
        THREADS)
    add_dependencies(capi_consumer_test povix_test_producer povix_test_producer_noservice)
    target_compile_definitions(capi_consumer_test PRIVATE
        POVIX_TEST_PRODUCER_PATH="$<TARGET_FILE:povix_test_producer>"
        POVIX_TEST_PRODUCER_NOSERVICE_PATH="$<TARGET_FILE:povix_test_producer_noservice>")
endif()

if(TARGET povix_test_producer)
    # The scripted session the call-log test runs as a child process.
    add_executable(capi_log_session ${CMAKE_CURRENT_SOURCE_DIR}/CallLogSession.cpp)
    target_link_libraries(capi_log_session PRIVATE ${CMAKE_DL_LIBS})
    povix_add_test(capi_calllog_session_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CallLogSessionTest.cpp
        LIBS ${CMAKE_DL_LIBS})
    add_dependencies(capi_calllog_session_test capi_log_session povix_test_producer)
    target_compile_definitions(capi_calllog_session_test PRIVATE
        POVIX_TEST_PRODUCER_PATH="$<TARGET_FILE:povix_test_producer>"
        POVIX_CAPI_LOG_SESSION_PATH="$<TARGET_FILE:capi_log_session>"
        POVIX_CAPI_GOLDEN_PATH="${CMAKE_CURRENT_SOURCE_DIR}/golden/call_log_session.txt")
endif()

if(TARGET povix_capi AND capi_fake_sources)
    povix_add_test(capi_direct_service_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DirectServiceTest.cpp
        LIBS povix_capi povix_fake
        THREADS)
endif()

if(TARGET povix_capi AND capi_fake_sources)
    # The bootstrap with its load-time initialiser in a test program; the test's own
    # factories stand in for the product's (the weak fallbacks are not linked then).
    povix_add_test(capi_bootstrap_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/BootstrapTest.cpp
        LIBS povix_capi povix_fake)
endif()
