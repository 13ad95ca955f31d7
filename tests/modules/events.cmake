# Event queues with their waits, kills and unregistration (thread-heavy).
povix_add_test(modules_event_queue_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventQueueTest.cpp
    LIBS povix_modules povix_core
    THREADS)
# Event kinds, event packets and event sources.
povix_add_test(modules_event_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventKindsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/EventPacketsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/EventSrcTest.cpp
    LIBS povix_modules povix_core)
