# cmake -DIN=<file> -DOUT=<file> [-D<variable>=<value>...] -P configure_at_build.cmake
#
# configure_file with @ONLY for a file that the build makes (a template with
# the translations merged in), so it runs when the build runs.
configure_file(${IN} ${OUT} @ONLY)
