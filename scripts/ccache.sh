# Sourced by the build scripts: compiler launcher options in
# GAVRIX_LAUNCHER when ccache is installed (empty otherwise). Paths are
# hashed relative to the clone and without its directory, so that another
# clone of the same sources (CI's) finds what this one compiled.
GAVRIX_LAUNCHER=()
if command -v ccache >/dev/null; then
  GAVRIX_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
