# The acceptance program: the ten scenarios, one test each, through the real PovixTL.cti. The
# producer's threads run in every scenario, so CI runs them under ThreadSanitizer too (about
# half a minute of processor time there).
povix_add_test(e2e_acceptance_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AcceptanceTreeTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/AcceptanceFeatureTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/AcceptanceStreamTest.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/AcceptanceLossTest.cpp
    LIBS povix_e2e
    THREADS)
