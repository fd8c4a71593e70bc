# The Qt side of form translation: the property-access adapter over QObject trees.
add_library(quillmere_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/qt_property_access.cpp)
target_include_directories(quillmere_qt PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillmere_qt PUBLIC quillmere_core Qt6::Widgets)
