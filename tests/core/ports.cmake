# Handle and port bases, the register-map port and its port information.
povix_add_test(core_handle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HandleTest.cpp LIBS povix_core)
povix_add_test(core_port_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortTest.cpp LIBS povix_core THREADS)
