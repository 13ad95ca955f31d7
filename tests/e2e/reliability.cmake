# Reliability through the real PovixTL.cti: loss and return rounds, a bounded soak and the idle
# cost. CI runs the default sizes (5 rounds, a 60 s soak), under ThreadSanitizer as well;
# POVIX_E2E_LOSS_ROUNDS and POVIX_E2E_SOAK_SECONDS make the long runs.
povix_add_test(e2e_reliability_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ReliabilityTest.cpp
    LIBS povix_e2e
    THREADS)
