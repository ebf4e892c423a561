// The one source of a folder's tests' precompiled-header target (cmake/TransducerHelpers.cmake).
