// The targets that carry a precompiled header for others (cmake/Pch.cmake) need one source file.
