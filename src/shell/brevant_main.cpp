// Entry point of Brevant.
int main()
{
    return 0;
}
