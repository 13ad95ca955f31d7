povix_add_test(product_remote_device_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteDeviceTest.cpp
    LIBS povix_scripted_sdk povix_fake)
# The description in an independent GenApi engine (aravis 0.8) over the real remote device.
if(TARGET povix_genapi_engine)
    povix_add_test(product_remote_device_engine_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteDeviceEngineTest.cpp
        LIBS povix_scripted_sdk povix_fake povix_product_tl povix_genapi_engine)
endif()
# A seeded random walk over the trigger, line and encoder features through the same engine.
if(TARGET povix_genapi_engine)
    povix_add_test(product_remote_device_walk_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteDeviceWalkTest.cpp
        LIBS povix_scripted_sdk povix_fake povix_product_tl povix_genapi_engine)
endif()
# The same over the real SDK against the simulated sensor (povix_sim is defined in tests/sim,
# which CMake reads after this folder).
if(TARGET povix_genapi_engine)
    povix_add_test(product_remote_device_sim_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteDeviceSimTest.cpp
        LIBS povix_fake povix_product_tl povix_genapi_engine povix_sim
        THREADS)
endif()
# Beside the product data stream, register accesses from a second thread.
povix_add_test(product_remote_device_stream_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteDeviceStreamTest.cpp
    LIBS povix_scripted_sdk povix_fake povix_stream povix_modules povix_core
    THREADS)
# The values of the registers behind enumerations, Booleans and bounded numbers: the one table,
# the served description parsed on its own, and raw writes through the device's port.
if(TARGET povix_genapi_text)
    povix_add_test(product_register_domain_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegisterDomainTest.cpp
        LIBS povix_scripted_sdk povix_fake povix_product_tl povix_genapi_text)
endif()
# Raw writes of values the description does not offer at that moment (its availabilities and
# locks), and the three-valued evaluation of its conditions.
povix_add_test(product_write_conditions_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteConditionsTest.cpp
    LIBS povix_scripted_sdk povix_fake)
# A GenApi engine that caches register values (aravis' register cache) over the remote device:
# it offers what the device takes, and every register names as pInvalidator each register whose
# writes its value follows.
if(TARGET povix_genapi_engine AND TARGET povix_genapi_text)
    povix_add_test(product_register_cache_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegisterCacheTest.cpp
        LIBS povix_scripted_sdk povix_fake povix_product_tl povix_genapi_engine povix_genapi_text)
endif()
# Offered writes through the same engine, with its register cache on and off, read back what the
# device holds; what the device does not do is not offered.
if(TARGET povix_genapi_engine)
    povix_add_test(product_write_read_back_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteReadBackTest.cpp
        LIBS povix_scripted_sdk povix_fake povix_product_tl povix_genapi_engine)
endif()
