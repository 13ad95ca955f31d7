povix_add_test(product_geometry_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/GeometryTest.cpp
    LIBS povix_scripted_sdk)
