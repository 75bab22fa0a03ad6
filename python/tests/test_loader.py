"""Where the package looks for the library, on Linux and on Windows."""
import pytest

from kvsh_user import _native


@pytest.mark.parametrize("platform, names", [
    ("linux", ["libKVSH_User.so.1", "libKVSH_User.so"]),
    ("win32", ["KVSH_User.dll"]),
])
def test_environment_then_beside_the_package_then_the_system(platform, names):
    env = {_native.ENV_VAR: "/opt/x/lib.so"}
    found = _native.candidates(env, "/pkg", platform)
    assert found[0] == "/opt/x/lib.so"
    assert found[1:1 + len(names)] == [f"/pkg/{n}" for n in names]
    assert found[1 + len(names):] == names
    assert _native.candidates({}, "/pkg", platform)[0] == f"/pkg/{names[0]}"


def test_a_missing_library_is_a_clear_error(tmp_path):
    with pytest.raises(OSError):
        _native.Library(str(tmp_path / "none.so"))
