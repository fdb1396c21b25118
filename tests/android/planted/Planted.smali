# Mistakes that enjarify and the JVM let through and a phone's verifier refuses: the operand
# check must find each planted* method at fault, and pass the clean* ones beside them.
.class public Lorg/quelbo/rovadel/Planted;
.super Ljava/lang/Object;
.source "Planted.smali"

# A double passed without its high register: {v0, p2} instead of {v0, p1, p2}.
# p0 location, p1-p2 latitude; v0 location
.method static plantedWideHalf(Landroid/location/Location;D)V
    .registers 4
    move-object v0, p0
    invoke-virtual {v0, p2}, Landroid/location/Location;->setLatitude(D)V
    return-void
.end method

# A double passed from two registers that are no pair: the high half of one, the low of another.
# p0 location, p1-p2 and p3-p4 two doubles
.method static plantedWideMisaligned(Landroid/location/Location;DD)V
    .registers 5
    invoke-virtual {p0, p2, p3}, Landroid/location/Location;->setLatitude(D)V
    return-void
.end method

# km/h ÷ 3.6 without int-to-float: the int speed goes into float arithmetic and setSpeed.
# p0 location, p1 speed in km/h; v0 divisor
.method static plantedMissingIntToFloat(Landroid/location/Location;I)V
    .registers 3
    const v0, 0x40666666    # 3.6f
    div-float/2addr p1, v0
    invoke-virtual {p0, p1}, Landroid/location/Location;->setSpeed(F)V
    return-void
.end method

# An int handed to a float parameter directly.
# p0 location, p1 accuracy as an int
.method static plantedIntAsFloat(Landroid/location/Location;I)V
    .registers 2
    invoke-virtual {p0, p1}, Landroid/location/Location;->setAccuracy(F)V
    return-void
.end method

# A long where a double belongs.
# p0 location, p1-p2 time
.method static plantedLongAsDouble(Landroid/location/Location;J)V
    .registers 3
    invoke-virtual {p0, p1, p2}, Landroid/location/Location;->setLongitude(D)V
    return-void
.end method

# The new object used before its constructor ran.
# p0 provider; v0 location
.method static plantedBeforeInit(Ljava/lang/String;)Landroid/location/Location;
    .registers 4
    new-instance v0, Landroid/location/Location;
    const/high16 v1, 0x40a00000
    invoke-virtual {v0, v1}, Landroid/location/Location;->setAccuracy(F)V
    invoke-direct {v0, p0}, Landroid/location/Location;-><init>(Ljava/lang/String;)V
    return-object v0
.end method

# An object where an int belongs.
# p0 location, p1 provider
.method static plantedReferenceAsInt(Landroid/location/Location;Ljava/lang/String;)F
    .registers 3
    int-to-float v0, p1
    return v0
.end method

# The same calls written right: the check must not refuse them.
# p0 location, p1-p2 latitude, p3 speed in km/h; v0 divisor, v1 speed in m/s
.method static cleanFix(Landroid/location/Location;DI)V
    .registers 6
    invoke-virtual {p0, p1, p2}, Landroid/location/Location;->setLatitude(D)V
    int-to-float v1, p3
    const v0, 0x40666666
    div-float/2addr v1, v0
    invoke-virtual {p0, v1}, Landroid/location/Location;->setSpeed(F)V
    const-wide/16 v0, 0
    invoke-virtual {p0, v0, v1}, Landroid/location/Location;->setLongitude(D)V
    return-void
.end method
