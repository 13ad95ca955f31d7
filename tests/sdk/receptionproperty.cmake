# Property tests of the reception: generated streams of every kind of frame,
# whole and damaged, cut into blocks of every size, and the link going idle
# (povix_sim writes the table the streams carry).
povix_add_test(sdk_reception_property_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReceptionPropertyTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ReceptionIdleLinkTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ReceptionSplitTest.cpp
    LIBS povix_sdk povix_sim)
