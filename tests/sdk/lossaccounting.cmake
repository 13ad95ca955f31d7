# Stream accounting over simulated sensors (povix_sim is defined in tests/sim,
# read after this folder).
povix_add_test(sdk_loss_accounting_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LossAccountingSimTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
