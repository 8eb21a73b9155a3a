# boost::asio::thread_pool is one of the anchors; Boost.Asio is header-only (libboost-dev).
find_package(Boost 1.66 REQUIRED)
target_link_libraries(${target} PRIVATE Boost::headers)
