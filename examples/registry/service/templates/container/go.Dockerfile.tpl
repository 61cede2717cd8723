FROM golang:{{ tools.go }} AS build
WORKDIR /src
COPY go.mod ./
COPY *.go ./
RUN CGO_ENABLED=0 go build -o /out/server .

FROM gcr.io/distroless/static-debian12
COPY --from=build /out/server /server
ENV PORT={{ vars.port }}
EXPOSE {{ vars.port }}
USER nonroot
ENTRYPOINT ["/server"]
