"""The plain Python standard-library install the benchmark compares with:
a streamed download over HTTPS trusting CA, then zipfile's extractall.

    naive_install.py URL CA ZIP_PATH TARGET_DIR
"""
import shutil
import ssl
import sys
import urllib.request
import zipfile


def main():
    url, ca, zip_path, target = sys.argv[1:5]
    context = ssl.create_default_context(cafile=ca)
    with urllib.request.urlopen(url, context=context) as response, open(zip_path, "wb") as out:
        shutil.copyfileobj(response, out, 1024 * 1024)
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(target)


if __name__ == "__main__":
    main()
