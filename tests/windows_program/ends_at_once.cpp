// A launcher build that ends as soon as it starts, offered as the next version:
// the updater must put the previous launcher back.
int main()
{
    return 1;
}
